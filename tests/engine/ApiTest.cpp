// The automation stand-ins the process spine relies on: registration switches, the module's
// lock count, and the profile set-up that must never unpack outside the user's folder.
#include <filesystem>
#include <string>

#include "engine/api/ComServer.h"
#include "engine/api/UserProfiles.h"
#include "gtest/gtest.h"
#include "platform/win/CodePage.h"
#include "tests/support/Testing.h"

namespace engine {
namespace {

namespace fs = std::filesystem;

TEST(ComServer, RegistrationSwitches) {
  for (const char16_t* item : {u"-regserver", u"/RegServer", u"-UNREGSERVER",
                               u"/unregserverperuser", u"-RegServerPerUser"})
    EXPECT_TRUE(IsRegistrationSwitch(item)) << win::Utf16ToUtf8(item);
  for (const char16_t* item : {u"regserver", u"-regserve", u"-PM", u"--regserver", u"-"})
    EXPECT_FALSE(IsRegistrationSwitch(item)) << win::Utf16ToUtf8(item);
}

TEST(ComServer, IdleWhileOnlyTheEnginesOwnLockIsHeld) {
  CTSLModule& module = CTSLModule::Get();
  EXPECT_TRUE(IsComServerIdle());
  module.Lock();
  EXPECT_TRUE(IsComServerIdle());
  module.Lock();  // an automation client
  EXPECT_FALSE(IsComServerIdle());
  module.Unlock();
  module.Unlock();
}

TEST(UserProfiles, ArchiveEntriesNeverLandOutsideTheTarget) {
  tsl::testing::TempDir dir;
  const std::string archive = dir.File("tsl_profiles.zip");
  auto made = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c",
                                        "import sys, zipfile\n"
                                        "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
                                        "    z.writestr('../evil', 'x')\n"
                                        "    z.writestr('/abs', 'x')\n"
                                        "    z.writestr('TSLDefault.xml', '<x/>')\n",
                                        archive});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  fs::create_directories(dir.File("user/profiles"));
  EXPECT_FALSE(
      UnzipProfiles(win::Utf8ToUtf16(archive), win::Utf8ToUtf16(dir.File("user/profiles"))));
  EXPECT_FALSE(fs::exists(dir.File("user/evil")));
  EXPECT_FALSE(fs::exists("/abs"));
  // Without a printer of that name the set-up fails; it writes only below this test's home
  // and machine root.
  tsl::testing::ScopedMachineRoot root;
  tsl::testing::ScopedEnv home("HOME", dir.path().c_str());
  tsl::testing::ScopedEnv config("XDG_CONFIG_HOME", nullptr);
  EXPECT_EQ(EngineSetupUserProfiles(u"Tessaline"), 0);
  EXPECT_TRUE(fs::is_directory(dir.File(".config/TSL Profiles")));
}

}  // namespace
}  // namespace engine
