// The program that opens a file type: the MIME globs, mimeapps.list and the desktop entry's Exec
// line, read from fixture folders.
#include "platform/shell/Assoc.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Testing.h"

namespace {

namespace fs = std::filesystem;

// The fixture builds a small desktop configuration and the tests ask AssocQueryStringW which
// program opens an extension. A query passes through three files: globs2 turns the extension into
// a type, mimeapps.list turns the type into a desktop id, and the desktop entry supplies the
// program. SetUp writes them before it points the XDG variables at them, and the system-wide
// search folders are set to a path that does not exist, so the machine's own settings cannot
// affect a result.
class AssocTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string data = dir_.path() + "/data";
    const std::string config = dir_.path() + "/config";
    fs::create_directories(data + "/mime");
    fs::create_directories(data + "/applications");
    fs::create_directories(config);
    // ".PNG" fits *.png at weight 50 when case is ignored, and *.PNG at weight 40. Only image/png
    // has a default application, so finding the viewer shows that the lighter type does not win.
    std::ofstream(data + "/mime/globs2") << "# weight:type:glob\n"
                                            "50:image/png:*.png\n"
                                            "40:image/x-other:*.PNG\n"
                                            "50:text/plain:*.txt\n"
                                            "50:application/x-bad:*.bad\n";
    std::ofstream(config + "/mimeapps.list") << "[Added Associations]\n"
                                                "text/plain=missing.desktop;\n"
                                                "[Default Applications]\n"
                                                "image/png=viewer.desktop\n"
                                                "application/x-bad=../escape.desktop\n";
    // The Exec line of the action group comes first and must be passed over. From the right one,
    // the quotes and the %f placeholder have to go while the space in the path stays.
    std::ofstream(data + "/applications/viewer.desktop")
        << "[Desktop Action x]\nExec=/wrong\n[Desktop Entry]\nName=Viewer\n"
           "Exec=\"/opt/my viewer/view\" %f\n";
    data_ = std::make_unique<tsl::testing::ScopedEnv>("XDG_DATA_HOME", data.c_str());
    dirs_ =
        std::make_unique<tsl::testing::ScopedEnv>("XDG_DATA_DIRS", (dir_.path() + "/none").c_str());
    config_ = std::make_unique<tsl::testing::ScopedEnv>("XDG_CONFIG_HOME", config.c_str());
    config_dirs_ = std::make_unique<tsl::testing::ScopedEnv>("XDG_CONFIG_DIRS",
                                                             (dir_.path() + "/none").c_str());
  }
  HRESULT Query(const char16_t* extension, std::u16string* program) {
    // Zeroed, so a query that writes nothing gives an empty program.
    char16_t out[260] = {};
    DWORD size = 260;
    HRESULT hr =
        AssocQueryStringW(ASSOCF_REMAPRUNDLL, ASSOCSTR_EXECUTABLE, extension, nullptr, out, &size);
    *program = out;
    return hr;
  }

  // Declared before the variables so that it is destroyed after them.
  tsl::testing::TempDir dir_;
  std::unique_ptr<tsl::testing::ScopedEnv> data_, dirs_, config_, config_dirs_;
};

TEST_F(AssocTest, DefaultApplicationOfTheExtensionsType) {
  std::u16string program;
  EXPECT_EQ(Query(u".PNG", &program), S_OK);
  EXPECT_EQ(win::Utf16ToUtf8(program), "/opt/my viewer/view");
  // A type whose application has no entry, a desktop id with a path, no type at all.
  for (const char16_t* extension : {u".txt", u".bad", u".zzz", u"png", u""})
    EXPECT_EQ(Query(extension, &program), HRESULT_FROM_WIN32(ERROR_NO_ASSOCIATION))
        << win::Utf16ToUtf8(extension);
  EXPECT_EQ(AssocQueryStringW(0, ASSOCSTR_COMMAND, u".png", nullptr, nullptr, nullptr), E_POINTER);
  // "/opt/my viewer/view" has 19 characters, so with the terminator 20 are needed; the failed call
  // reports that count.
  DWORD size = 3;
  char16_t small[3];
  EXPECT_EQ(AssocQueryStringW(0, ASSOCSTR_EXECUTABLE, u".png", nullptr, small, &size), E_POINTER);
  EXPECT_EQ(size, 20u);
}

}  // namespace
