// The engine as root writing into an output folder that another account (nobody, 65534) owns
// and keeps swapping for a link to a folder of root's: every output lands whole in the user's
// own folder or the job fails; nothing is ever written through the link.
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/log/SessionLog.h"
#include "engine/macros/MacroEvaluator.h"
#include "engine/settings/Settings.h"
#include "imaging/formats/ImageFunctions.h"
#include "platform/shell/Path.h"
#include "platform/user/Testing.h"
#include "tests/engine/FakeDriver.h"

namespace {

using namespace engine;
using tsl::testing::FakeDriver;
namespace fs = std::filesystem;

constexpr uid_t kOther = 65534;

bool BecomeOther() {
  return setresgid(kOther, kOther, kOther) == 0 && setresuid(kOther, kOther, kOther) == 0;
}

class HostileOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetMacroEvaluatorForTesting();
    user::ResetScript();
    glib::BindImageFormats();
  }
  void TearDown() override {
    SessionLog::Instance().ResetForTesting();
    ResetMacroEvaluatorForTesting();
  }

  // Prints one two-page document in one file; true when the job reported success.
  bool PrintDocument(const std::string& output) {
    FakeDriver driver(dir_.path());
    driver.SetFormat(kFormatTiff, 24, 0, 2);
    driver.SetOutput(win::WidePath(output));
    if (!driver.Create()) {
      return false;
    }
    bool ended = true;
    for (int page = 0; page < 2 && ended; ++page) {
      ended = driver.PrintPage(40, 30, tsl::testing::Gradient).ended;
    }
    return driver.Finish() == kResultOk && ended;
  }

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::TempDir dir_;
};

TEST_F(HostileOutput, AnOutputFolderSwappedForALinkGetsEveryOutputWholeAndRootNothingAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test acts as a second account (uid 65534): run it as root";
  // What a document gives in a folder nobody touches: every output must be exactly this.
  fs::create_directories(dir_.File("quiet"));
  ASSERT_TRUE(PrintDocument(dir_.File("quiet/doc.tif")));
  const std::string reference = tsl::testing::ReadFile(dir_.File("quiet/doc.tif"));
  const auto pages = tsl::testing::RunProgram({tsl::testing::OracleTool("identify-im6.q16"),
                                               "-format", "%wx%h\n", dir_.File("quiet/doc.tif")});
  ASSERT_EQ(pages.exit_code, 0) << pages.err;
  ASSERT_EQ(pages.out, "40x30\n40x30\n");

  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string rootonly = dir_.File("rootonly");
  fs::create_directories(rootonly);
  ASSERT_EQ(chmod(rootonly.c_str(), 0755), 0);
  fs::create_directories(dir_.File("user"));
  ASSERT_EQ(chown(dir_.File("user").c_str(), kOther, kOther), 0);
  const int user = open(dir_.File("user").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(user, 0);
  const pid_t setup = fork();
  if (setup == 0) {
    _exit(BecomeOther() && mkdirat(user, "out", 0755) == 0 &&
                  symlinkat(rootonly.c_str(), user, "evil") == 0
              ? 0
              : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(setup, &status, 0), setup);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const pid_t swapper = fork();
  ASSERT_GE(swapper, 0);
  if (swapper == 0) {
    if (!BecomeOther()) {
      _exit(3);
    }
    for (;;) {
      renameat2(user, "out", user, "evil", RENAME_EXCHANGE);
    }
  }
  // Twelve documents at least, more until some print: a job whose folder is a link at that
  // moment fails.
  std::vector<bool> printed;
  int whole = 0;
  for (int i = 0; i < 100 && (i < 12 || whole < 3); ++i) {
    printed.push_back(PrintDocument(dir_.File("user/out/doc" + std::to_string(i) + ".tif")));
    whole += printed.back() ? 1 : 0;
  }
  kill(swapper, SIGKILL);
  waitpid(swapper, nullptr, 0);
  close(user);

  std::vector<std::string> in_root;
  for (const auto& entry : fs::directory_iterator(rootonly)) {
    in_root.push_back(entry.path().filename().string());
  }
  EXPECT_TRUE(in_root.empty()) << in_root.size() << " entries, first " << in_root[0];
  // The user's real folder is under whichever name the swaps left it.
  const std::string real =
      fs::is_symlink(dir_.File("user/evil")) ? dir_.File("user/out") : dir_.File("user/evil");
  for (const auto& entry : fs::directory_iterator(real)) {
    const std::string name = entry.path().filename().string();
    EXPECT_NE(name[0], '.') << "a part or its name was left: " << name;
    const std::string bytes = tsl::testing::ReadFile(entry.path().string());
    EXPECT_TRUE(bytes == reference) << name << ": " << bytes.size() << " bytes, not the "
                                    << reference.size() << " of the document";
  }
  for (size_t i = 0; i < printed.size(); ++i) {
    const std::string name = "doc" + std::to_string(i) + ".tif";
    // A job that reports success has its output whole; one that failed left none.
    EXPECT_EQ(fs::exists(fs::path(real) / name), printed[i]) << name;
  }
  EXPECT_GE(whole, 3);
  RecordProperty("printed", whole);
  RecordProperty("documents", static_cast<int>(printed.size()));
}

// The temp folder and the session log's folder may lie in a folder every account writes to:
// a link another account plants at their name is not followed, so root makes no temp file
// and no log where it leads, and the job fails with the temp folder's error.
TEST_F(HostileOutput, ALinkPlantedAsTheTempFolderGetsNoFileOfRootsAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "this test acts as a second account (uid 65534): run it as root";
  ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
  const std::string rootonly = dir_.File("rootonly");
  fs::create_directories(rootonly);
  ASSERT_EQ(chmod(rootonly.c_str(), 0700), 0);
  const std::string shared = dir_.File("shared");
  fs::create_directories(shared);
  ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
  const std::string planted = shared + "/tmp";
  const pid_t setup = fork();
  if (setup == 0) {
    _exit(BecomeOther() && symlink(rootonly.c_str(), planted.c_str()) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(setup, &status, 0), setup);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Temp files live for a moment only: every name made in the folder is watched for.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, rootonly.c_str(), IN_CREATE | IN_MOVED_TO), 0);

  const std::u16string folder = win::WidePath(planted);
  ASSERT_TRUE(WriteSetting(u"TempPath", folder.c_str(),
                           static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)), false));
  const DWORD on = 1;
  ASSERT_TRUE(WriteSetting(u"Log", &on, sizeof on, false));
  fs::create_directories(dir_.File("out"));
  FakeDriver driver(dir_.path());
  driver.SetFormat(kFormatTiff, 24);
  driver.SetOutput(win::WidePath(dir_.File("out/doc.tif")));
  driver.SetTemp(folder);
  ASSERT_TRUE(driver.Create());
  EXPECT_FALSE(driver.PrintPage(40, 30, tsl::testing::Gradient).ended);
  EXPECT_EQ(driver.job()->result().code, 0xE1010004u);
  driver.Finish();

  char events[4096];
  EXPECT_LE(read(watch, events, sizeof events), 0) << "root made a file where the link leads";
  close(watch);
  EXPECT_TRUE(fs::is_empty(rootonly));
  EXPECT_TRUE(fs::is_empty(dir_.File("out")));
}

}  // namespace
