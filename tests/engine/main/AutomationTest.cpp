// The engine as an automation server, driven by tslcom: activation by ProgID starts tslcore
// with "-Embedding", printer objects over the spooler, events while jobfeed prints, and the
// refusal of a client of another uid.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/shared/Forms.h"
#include "driver/shared/Records.h"
#include "engine/api/Objects.h"
#include "engine/api/TypeLibrary.h"
#include "engine/api/UserProfiles.h"
#include "gtest/gtest.h"
#include "platform/com/Com.h"
#include "platform/com/TypeLib.h"
#include "platform/spooler/WinSpool.h"
#include "platform/user/Testing.h"
#include "platform/user/User.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/engine/DispatchTesting.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using engine_testing::Bool;
using engine_testing::Int;
using engine_testing::Property;
using tsl::testing::WaitUntil;

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

using Child = tsl::testing::ChildProcess;

bool Alive(pid_t pid) {
  return pid > 0 && kill(pid, 0) == 0;
}

class AutomationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver_ = root_.path() + "/spool/drivers/x64/3";
    fs::create_directories(driver_);
    for (const char* file : {"tslcore", "tslcore.tlb"})
      fs::copy_file(Bin(file), driver_ + "/" + file);
    fs::copy_file(TSL_MACRO_SCRIPT, driver_ + "/tsl.us");
    for (const char* sub : {"out", "tmp"})
      fs::create_directories(work_.File(sub));
    auto reg = tsl::testing::RunProgram({driver_ + "/tslcore", "-RegServer"});
    ASSERT_EQ(reg.exit_code, 0) << reg.err;
  }
  void TearDown() override {
    // Ends the engines that activation started here (their pids are in the records).
    for (pid_t pid : EnginePids())
      kill(pid, SIGKILL);
    if (spooler_ > 0)
      tsl::testing::StopSpoolerProcess(spooler_);
  }

  std::vector<pid_t> EnginePids() {
    std::vector<pid_t> pids;
    std::string folder = root_.path() + "/run/com";
    if (!fs::exists(folder))
      return pids;
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::string name = entry.path().filename().string();
      // {CLSID}.uid.session.pid.cookie
      std::vector<std::string> parts;
      std::stringstream s(name);
      for (std::string part; std::getline(s, part, '.');)
        parts.push_back(part);
      if (parts.size() == 5)
        pids.push_back(static_cast<pid_t>(std::atoi(parts[3].c_str())));
    }
    return pids;
  }

  tsl::testing::ProgramResult Tslcom(std::vector<std::string> args) {
    args.insert(args.begin(), Bin("tslcom"));
    return tsl::testing::RunProgram(args);
  }

  // The spooler with the product's driver name on the dummy driver, a printer on it, one
  // with a 40-character name, and one on another driver.
  void InstallPrinters() {
    spooler_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(spooler_, 0);
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), Bin("libtsl_spooler_dummy_monitor.so"),
                                             u"Dummy Monitor", u"dummymon.so"));
    for (const char16_t* name : {u"Tessaline", u"Dummy Driver"})
      ASSERT_TRUE(tsl::testing::AddTestDriver(name, Bin("libtsl_spooler_dummy_driver.so")));
    AddPrinter(u"Tessaline", u"Tessaline");
    AddPrinter(kLongName, u"Tessaline");
    AddPrinter(u"Other", u"Dummy Driver");
  }

  // The spooler with the real driver as "Tessaline" and one printer on it.
  void InstallRealPrinter() {
    spooler_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(spooler_, 0);
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root_.path(), Bin("libtsl_spooler_dummy_monitor.so"),
                                             u"Dummy Monitor", u"dummymon.so"));
    ASSERT_TRUE(tsl::testing::AddTestDriver(u"Tessaline", Bin("tslprn.so")));
    AddPrinter(u"Tessaline", u"Tessaline");
  }

  // This user's device mode of "Tessaline", as the driver hands it out.
  std::vector<uint8_t> UserDevMode() {
    HANDLE printer = nullptr;
    std::u16string name = u"Tessaline";
    if (!OpenPrinterW(reinterpret_cast<LPCWSTR>(name.c_str()), &printer, nullptr))
      return {};
    LONG size = DocumentPropertiesW(nullptr, printer, name.data(), nullptr, nullptr, 0);
    std::vector<uint8_t> dm(size > 0 ? static_cast<size_t>(size) : 0);
    if (size <= 0 || DocumentPropertiesW(nullptr, printer, name.data(),
                                         reinterpret_cast<DEVMODEW*>(dm.data()), nullptr, 2) < 0)
      dm.clear();
    ClosePrinter(printer);
    return dm;
  }

  void AddPrinter(const std::u16string& printer_name, const char16_t* driver) {
    ASSERT_TRUE(tsl::testing::AddTestPrinter(printer_name, u"DUMMY:", driver,
                                             tsl::testing::PortraitDevMode()));
  }

  tsl::testing::ProgramResult Feed(std::vector<std::string> extra) {
    std::vector<std::string> argv = {Bin("jobfeed"), "--temp", work_.File("tmp"), "--output",
                                     work_.File("out") + "/page&[PageNo].bmp"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    return tsl::testing::RunProgram(argv);
  }

  static constexpr char16_t kLongName[] = u"A printer whose name is forty characters";

  tsl::testing::ScopedMachineRoot root_;
  tsl::testing::ScopedEnv session_{"TSL_SESSION_ID", "3"};
  tsl::testing::TempDir work_;
  std::string driver_;
  int spooler_ = -1;
};

TEST_F(AutomationTest, ActivationReachesOneEngine) {
  auto version = Tslcom({"call", "TSL.APIWrapper", "Version"});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(version.out, "5.4\n");
  auto first = Tslcom({"call", "TSL.APIWrapper", "ServerPID"});
  auto second = Tslcom({"call", "{5FA1C9AF-24AE-4C80-B734-D035A8FF8582}", "ServerPID"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, second.out);
  EXPECT_NE(first.out, std::to_string(getpid()) + "\n");
  auto pids = EnginePids();
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_EQ(first.out, std::to_string(pids[0]) + "\n");
  // tslcom reads the members from the type information the engine names.
  auto members = Tslcom({"members", "TSL.APIWrapper"});
  ASSERT_EQ(members.exit_code, 0) << members.err;
  EXPECT_EQ(members.out.substr(0, 5), "ITSL\n");
  EXPECT_NE(members.out.find("0x60020000 get    Printers([opt] Name)\n"), std::string::npos)
      << members.out;
  EXPECT_NE(members.out.find("0x6002000C get    ServerPID() hidden\n"), std::string::npos);
  // No default printer: S_FALSE and a null string, which is not a failure.
  auto none = Tslcom({"call", "TSL.APIWrapper", "DefaultPrinter"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_EQ(none.out, "\n");
  // Usage and failures.
  EXPECT_EQ(Tslcom({"call", "TSL.APIWrapper"}).exit_code, 2);
  EXPECT_EQ(Tslcom({"call", "TSL.APIWrapper", "Version("}).exit_code, 2);
  auto unknown = Tslcom({"call", "TSL.APIWrapper", "Nope"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("DISP_E_UNKNOWNNAME (0x80020006)"), std::string::npos) << unknown.err;
  auto missing = Tslcom({"call", "No.Such.Class", "Version"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("REGDB_E_CLASSNOTREG"), std::string::npos) << missing.err;
}

TEST_F(AutomationTest, RegistrationSwitchesExitWithoutServing) {
  auto un = tsl::testing::RunProgram({driver_ + "/tslcore", "-UnregServer"});
  EXPECT_EQ(un.exit_code, 0);
  auto after = Tslcom({"call", "TSL.APIWrapper", "Version"});
  EXPECT_EQ(after.exit_code, 1);
  EXPECT_TRUE(EnginePids().empty());
  // Without its type library file the registration fails, and says so.
  fs::remove(driver_ + "/tslcore.tlb");
  EXPECT_EQ(tsl::testing::RunProgram({driver_ + "/tslcore", "/RegServer"}).exit_code, 1);
}

// The registered library is the file the build wrote from the engine's tables: every type,
// member, dispatch id and enumeration value of the tables reads back from it.
TEST_F(AutomationTest, TheRegisteredTypeLibraryHoldsTheEnginesTables) {
  const com::LibraryDesc& tables = TSL::API::TslLibrary();
  ITypeLib* library = nullptr;
  ASSERT_EQ(LoadRegTypeLib(TSL::API::LIBID_TSL, 5, 4, 0x0409, &library), S_OK);
  TLIBATTR* lib = nullptr;
  ASSERT_EQ(library->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->syskind, SYS_WIN32);  // the server registers library 1
  library->ReleaseTLibAttr(lib);
  ASSERT_EQ(library->GetTypeInfoCount(),
            tables.interfaces.size() + tables.enums.size() + tables.coclasses.size());
  EXPECT_EQ(tables.interfaces.size() + tables.coclasses.size(), 32u);
  EXPECT_EQ(tables.enums.size(), 20u);
  for (const com::InterfaceDesc& iface : tables.interfaces) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(library->GetTypeInfoOfGuid(iface.iid, &info), S_OK) << win::Utf16ToUtf8(iface.name);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cFuncs, iface.members.size());
    info->ReleaseTypeAttr(attr);
    for (UINT i = 0; i < iface.members.size(); ++i) {
      const com::MemberDesc& m = iface.members[i];
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
      EXPECT_EQ(f->memid, m.dispid) << win::Utf16ToUtf8(m.name);
      EXPECT_EQ(f->cParams, static_cast<SHORT>(m.params.size() + (m.kind == com::InvokeKind::kPut)))
          << win::Utf16ToUtf8(m.name);
      info->ReleaseFuncDesc(f);
      BSTR name = nullptr;
      ASSERT_EQ(info->GetDocumentation(m.dispid, &name, nullptr, nullptr, nullptr), S_OK);
      EXPECT_EQ(std::u16string(name), m.name);
      SysFreeString(name);
    }
    info->Release();
  }
  for (size_t e = 0; e < tables.enums.size(); ++e) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(library->GetTypeInfo(static_cast<UINT>(tables.interfaces.size() + e), &info), S_OK);
    for (UINT v = 0; v < tables.enums[e].values.size(); ++v) {
      VARDESC* var = nullptr;
      ASSERT_EQ(info->GetVarDesc(v, &var), S_OK);
      EXPECT_EQ(var->varValue.lVal, tables.enums[e].values[v].value);
      info->ReleaseVarDesc(var);
    }
    info->Release();
  }
  ITypeInfo* root = nullptr;
  ASSERT_EQ(library->GetTypeInfoOfGuid(TSL::API::CLSID_APIWrapper, &root), S_OK);
  root->Release();
  library->Release();
  // Library 2 of the program is the 64-bit one.
  ITypeLib* second = nullptr;
  ASSERT_EQ(LoadTypeLib(win::Utf8ToUtf16(driver_ + "/tslcore\\2").c_str(), &second), S_OK);
  ASSERT_EQ(second->GetLibAttr(&lib), S_OK);
  EXPECT_EQ(lib->syskind, SYS_WIN64);
  second->ReleaseTLibAttr(lib);
  second->Release();
}

TEST_F(AutomationTest, PrintersAreThoseOfTheProductsDriver) {
  InstallPrinters();
  auto name = Tslcom({"call", "TSL.APIWrapper", "Printers(\"Tessaline\").Name"});
  ASSERT_EQ(name.exit_code, 0) << name.err;
  EXPECT_EQ(name.out, "Tessaline\n");
  // The argument named by its parameter, across the process boundary.
  auto named = Tslcom({"call", "TSL.APIWrapper", "Printers(name := \"Tessaline\").Name"});
  ASSERT_EQ(named.exit_code, 0) << named.err;
  EXPECT_EQ(named.out, "Tessaline\n");
  auto unnamed = Tslcom({"call", "TSL.APIWrapper", "Printers(Printer:=\"Tessaline\").Name"});
  EXPECT_EQ(unnamed.exit_code, 1);
  EXPECT_NE(unnamed.err.find("DISP_E_UNKNOWNNAME"), std::string::npos) << unnamed.err;
  EXPECT_EQ(Tslcom({"call", "TSL.APIWrapper", "Printers(Name:=\"Tessaline\", 2)"}).exit_code, 2);
  auto implicit = Tslcom({"call", "TSL.APIWrapper", "Printers.Status.State"});
  ASSERT_EQ(implicit.exit_code, 0) << implicit.err;
  EXPECT_EQ(implicit.out, "0\n");
  auto other = Tslcom({"call", "TSL.APIWrapper", "Printers(\"Other\").Name"});
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("E_FAIL"), std::string::npos) << other.err;
  auto longer =
      Tslcom({"call", "TSL.APIWrapper", "Printers(\"" + win::Utf16ToUtf8(kLongName) + "\").Name"});
  ASSERT_EQ(longer.exit_code, 0) << longer.err;
  EXPECT_EQ(longer.out, win::Utf16ToUtf8(std::u16string(kLongName).substr(0, 31)) + "\n");
  auto put = Tslcom({"call", "TSL.APIWrapper", "DefaultPrinter=\"Tessaline\""});
  EXPECT_EQ(put.exit_code, 0) << put.err;
  auto now = Tslcom({"call", "TSL.APIWrapper", "DefaultPrinter"});
  EXPECT_EQ(now.exit_code, 0) << now.err;
  EXPECT_EQ(now.out, "Tessaline\n");
  EXPECT_EQ(Tslcom({"call", "TSL.APIWrapper", "DefaultPrinter=\"No such printer\""}).exit_code, 1);
}

TEST_F(AutomationTest, EventsFollowAJob) {
  InstallPrinters();
  const std::string log = work_.File("events.txt");
  Child events(
      {Bin("tslcom"), "events", "TSL.APIWrapper", "Printers(\"Tessaline\")", "--timeout", "60"},
      log);
  auto text = [&] { return tsl::testing::ReadFile(log); };
  ASSERT_TRUE(WaitUntil([&] { return text().find("connected") != std::string::npos; }, 30s))
      << text();
  auto fed = Feed({"--pages", "2", "--band-delay", "20"});
  ASSERT_EQ(fed.exit_code, 0) << fed.out << fed.err;
  // The job ends back in ST_READY.
  std::regex last_ready("OnStateChange State=0 [^\n]*Job=([0-9]+) OutputFileName=([^\n]*)\n");
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string t = text();
        return t.find("State=2") != std::string::npos &&
               std::regex_search(t.substr(t.find("State=2")), last_ready);
      },
      20s))
      << text();
  events.Kill();
  const std::string t = text();
  // In order: rendering, progress up to 100, saving, and ready again.
  size_t rendering = t.find("OnStateChange State=1");
  size_t full = t.find("OnPrintProgressStep State=1 Progress=100");
  if (full == std::string::npos)
    full = t.find("Progress=100");
  size_t saving = t.find("OnStateChange State=2");
  ASSERT_NE(rendering, std::string::npos) << t;
  ASSERT_NE(full, std::string::npos) << t;
  ASSERT_NE(saving, std::string::npos) << t;
  EXPECT_LT(rendering, saving);
  std::smatch m;
  std::string tail = t.substr(saving);
  ASSERT_TRUE(std::regex_search(tail, m, last_ready)) << t;
  EXPECT_NE(m[1].str(), "0");
  EXPECT_TRUE(fs::exists(m[2].str())) << m[2].str();
  EXPECT_EQ(t.find("OnError"), std::string::npos) << t;
}

TEST_F(AutomationTest, ErrorsAndAFailingHandler) {
  InstallPrinters();
  const std::string log = work_.File("events.txt");
  Child events({Bin("tslcom"), "events", "TSL.APIWrapper", "Printers(\"Tessaline\")", "--timeout",
                "60", "--fail", "OnPrintProgressStep"},
               log);
  auto text = [&] { return tsl::testing::ReadFile(log); };
  ASSERT_TRUE(WaitUntil([&] { return text().find("connected") != std::string::npos; }, 30s))
      << text();
  auto fed = Feed({"--pages", "2", "--band-delay", "20", "--report", "0xE1000005"});
  ASSERT_TRUE(WaitUntil([&] { return text().find("OnError") != std::string::npos; }, 20s))
      << text() << fed.err;
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::string t = text();
        size_t error = t.find("OnError");
        return t.find("OnStateChange State=0", error) != std::string::npos;
      },
      20s))
      << text();
  events.Kill();
  const std::string t = text();
  EXPECT_NE(t.find("OnError State="), std::string::npos);
  EXPECT_NE(t.find("LastError=0xE1000005"), std::string::npos) << t;
  // The first progress event failed in the handler: no further ones came.
  size_t first = t.find("OnPrintProgressStep");
  ASSERT_NE(first, std::string::npos) << t;
  EXPECT_EQ(t.find("OnPrintProgressStep", first + 1), std::string::npos) << t;
  EXPECT_NE(t.find("OnStateChange State=2"), std::string::npos) << t;
}

TEST_F(AutomationTest, AKilledClientLetsTheEngineEndAndAnotherKeepsItAlive) {
  tsl::testing::ScopedEnv tick("TSL_ENGINE_TICK_MS", "5");
  InstallPrinters();
  const std::string a = work_.File("a.txt"), b = work_.File("b.txt");
  auto connected = [](const std::string& log) {
    return [log] { return tsl::testing::ReadFile(log).find("connected") != std::string::npos; };
  };
  Child first({Bin("tslcom"), "events", "TSL.APIWrapper", "Printers", "--timeout", "60"}, a);
  ASSERT_TRUE(WaitUntil(connected(a), 30s));
  Child second({Bin("tslcom"), "events", "TSL.APIWrapper", "Printers", "--timeout", "60"}, b);
  ASSERT_TRUE(WaitUntil(connected(b), 30s));
  auto pids = EnginePids();
  ASSERT_EQ(pids.size(), 1u);
  const pid_t engine = pids[0];
  // Past the grace period (1000 ticks), one client gone: the engine runs on.
  first.Kill();
  // Part of what is tested: well past the grace period, the engine still runs.
  std::this_thread::sleep_for(std::chrono::milliseconds(6000));
  EXPECT_TRUE(Alive(engine));
  second.Kill();
  EXPECT_TRUE(WaitUntil(
      [&] { return !Alive(engine) || !fs::exists("/proc/" + std::to_string(engine) + "/exe"); },
      10s));
}

TEST_F(AutomationTest, AClientOfAnotherUidDoesNotReachTheEngineAsRoot) {
  ASSERT_EQ(geteuid(), 0u) << "needs root to run a client as another uid";
  auto started = Tslcom({"call", "TSL.APIWrapper", "ServerPID"});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  // The root's folders admit the other user, so that only the engine's own checks stand
  // between it and the engine.
  chmod(root_.path().c_str(), 0755);
  tsl::testing::ReachablePrograms programs({"tslcom"});
  const std::string tslcom = programs.Program("tslcom");
  pid_t pid = fork();
  if (pid == 0) {
    int out = open(work_.File("nobody.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out >= 0) {
      dup2(out, 1);
      dup2(out, 2);
    }
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(99);
    execl(tslcom.c_str(), tslcom.c_str(), "call", "TSL.APIWrapper", "ServerPID",
          static_cast<char*>(nullptr));
    _exit(98);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  const std::string said = tsl::testing::ReadFile(work_.File("nobody.txt"));
  // It is served by an engine of its own uid, or by none; never by root's.
  if (WEXITSTATUS(status) == 0)
    EXPECT_NE(said, started.out);
  else
    EXPECT_EQ(WEXITSTATUS(status), 1) << said;
  EXPECT_EQ(said.find(started.out), std::string::npos) << said;
}

// Paper forms over COM: the engine and the driver's store in this process share the registry,
// and each keeps the other's new forms.
TEST_F(AutomationTest, PaperFormsAreSharedWithTheDriversStore) {
  auto count = Tslcom({"call", "TSL.APIWrapper", "PageFormats2.Count"});
  ASSERT_EQ(count.exit_code, 0) << count.err;
  EXPECT_EQ(count.out, "43\n");
  auto each = Tslcom({"each", "TSL.APIWrapper", "PageFormats2"});
  ASSERT_EQ(each.exit_code, 0) << each.err;
  EXPECT_EQ(std::count(each.out.begin(), each.out.end(), '\n'), 43);
  EXPECT_EQ(each.out.rfind("Letter/ANSI A\nTabloid/ANSI B\n", 0), 0u) << each.out;
  EXPECT_NE(each.out.find("\nARCH E1\n"), std::string::npos);

  auto add = Tslcom({"call", "TSL.APIWrapper", "AddPageFormat(\"Poster\",20,30,UNIT_IN)"});
  ASSERT_EQ(add.exit_code, 0) << add.err;
  auto key = tsl::testing::RunProgram(
      {Bin("tslreg"), "query", "HKCU\\Software\\Norvane\\Tessaline\\Forms\\010e"});
  ASSERT_EQ(key.exit_code, 0) << key.err;
  auto favorites = tsl::testing::RunProgram(
      {Bin("tslreg"), "query", "HKCU\\Software\\Norvane\\Tessaline", "/v", "Favorites"});
  EXPECT_NE(favorites.out.find("0E01\n"), std::string::npos) << favorites.out;
  auto pixels = Tslcom({"call", "TSL.APIWrapper", "AddPageFormat(\"Screen\",20,30,UNIT_PX)"});
  EXPECT_EQ(pixels.exit_code, 1);
  EXPECT_NE(pixels.err.find("E_INVALIDARG"), std::string::npos) << pixels.err;

  FormDatabase driver;
  driver.Reload(true);
  ASSERT_NE(driver.FindById(270), nullptr);
  EXPECT_EQ(driver.FindById(270)->width, 20000);
  ASSERT_NE(driver.AddForm(u"Driver's", 1000, 1000, 1), nullptr);
  driver.Save();
  // The engine loaded before the driver's form came; its next Add keeps that form.
  auto again = Tslcom({"call", "TSL.APIWrapper", "AddPageFormat(\"Engine's\",100,100,UNIT_MM)"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  driver.Reload(true);
  ASSERT_NE(driver.FindByName(u"Driver's"), nullptr);
  ASSERT_NE(driver.FindByName(u"Engine's"), nullptr);
  EXPECT_EQ(driver.FindByName(u"Engine's")->width, 1000);
  auto removed = Tslcom({"call", "TSL.APIWrapper", "RemovePageFormat(\"A4\")"});
  EXPECT_EQ(removed.exit_code, 1);
}

// A profile property over COM reaches the printer's device mode for this user.
TEST_F(AutomationTest, ProfilePropertiesWriteTheUsersDeviceMode) {
  InstallRealPrinter();
  const std::string tiff = "Printers(\"Tessaline\").Profile.FileFormat.TIFF.";
  auto refused = Tslcom({"call", "TSL.APIWrapper", tiff + "Compression=CMP_CCITTGR4"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("E_INVALIDARG"), std::string::npos) << refused.err;
  auto space = Tslcom({"call", "TSL.APIWrapper", tiff + "ColorSpace=CS_BLACKWHITE"});
  ASSERT_EQ(space.exit_code, 0) << space.err;
  auto stored = Tslcom({"call", "TSL.APIWrapper", tiff + "Compression=CMP_CCITTGR4"});
  ASSERT_EQ(stored.exit_code, 0) << stored.err;
  auto read = Tslcom({"call", "TSL.APIWrapper", tiff + "Compression"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "2\n");
  std::vector<uint8_t> dm = UserDevMode();
  ASSERT_GE(dm.size(), 220u + 5420u);
  uint16_t public_size = 0;
  std::memcpy(&public_size, dm.data() + 68, 2);
  ASSERT_LE(public_size + 67u, dm.size());
  EXPECT_EQ(dm[public_size + 66], 3);  // the stored code of CCITT group 4
  auto shown = tsl::testing::RunProgram({Bin("devmode"), "show", "Tessaline"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  std::smatch line;
  const std::string out = shown.out;
  ASSERT_TRUE(std::regex_search(out, line, std::regex("tiff\\.compression +([0-9]+)"))) << out;
  EXPECT_EQ(line[1], "3");
  auto global = tsl::testing::RunProgram({Bin("devmode"), "show", "Tessaline", "--global"});
  EXPECT_EQ(global.exit_code, 0) << global.err;
  EXPECT_EQ(tsl::testing::RunProgram({Bin("devmode"), "show", "Tessaline", "--nope"}).exit_code, 2);
}

// In process against the spooler: delayed changes reach the user's device mode when the delay
// ends, and a pm_Global profile writes the printer's global defaults.
TEST_F(AutomationTest, ProfileDelaysChangesAndWritesGlobalDefaults) {
  InstallRealPrinter();
  auto format_byte = [](const std::vector<uint8_t>& dm) -> int {
    if (dm.size() < 220u + 5420u)
      return -1;
    uint16_t size = 0;
    std::memcpy(&size, dm.data() + 68, 2);
    return size + 8u < dm.size() ? dm[size + 8] : -1;
  };
  auto global_devmode = []() {
    HANDLE printer = nullptr;
    std::vector<uint8_t> dm;
    if (!OpenPrinterW(reinterpret_cast<LPCWSTR>(u"Tessaline"), &printer, nullptr))
      return dm;
    DWORD needed = 0;
    GetPrinterW(printer, 8, nullptr, 0, &needed);
    std::vector<uint8_t> buffer(needed);
    if (needed && GetPrinterW(printer, 8, buffer.data(), needed, &needed)) {
      auto* dev =
          reinterpret_cast<uint8_t*>(reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode);
      if (dev)
        dm.assign(dev, buffer.data() + buffer.size());
    }
    ClosePrinter(printer);
    return dm;
  };
  const int before = format_byte(UserDevMode());
  ASSERT_GE(before, 0);
  ASSERT_NE(before, 6);
  {
    IDispatch* raw = nullptr;
    ASSERT_EQ(TSL::API::CreatePrinter(u"Tessaline", &raw), S_OK);
    com::DispatchDriver printer(raw);
    raw->Release();
    auto profile = Property(printer, u"Profile");
    auto formats = Property(*profile, u"FileFormat");
    VARIANT on;
    VariantInit(&on);
    on.vt = VT_BOOL;
    on.boolVal = VARIANT_TRUE;
    ASSERT_EQ(profile->Put(u"DelayChanges", {}, on), S_OK);
    ASSERT_EQ(formats->Put(u"ActualFormat", {}, Int(6)), S_OK);
    ASSERT_EQ(Property(*formats, u"PNG")->Put(u"Compression", {}, Int(5)), S_OK);
    ASSERT_EQ(Property(*formats, u"JPEG")->Put(u"Quality", {}, Int(33)), S_OK);
    EXPECT_EQ(format_byte(UserDevMode()), before);  // nothing written yet
    on.boolVal = VARIANT_FALSE;
    ASSERT_EQ(profile->Put(u"DelayChanges", {}, on), S_OK);
    EXPECT_EQ(format_byte(UserDevMode()), 6);

    IDispatch* raw_global = nullptr;
    ASSERT_EQ(TSL::API::CreatePrinter(u"Tessaline", &raw_global), S_OK);
    com::DispatchDriver global_printer(raw_global);
    raw_global->Release();
    auto global = Property(global_printer, u"ProfileEx", {Int(1)});
    ASSERT_EQ(Property(*global, u"FileFormat")->Put(u"ActualFormat", {}, Int(7)), S_OK);
  }
  EXPECT_EQ(format_byte(global_devmode()), 7);
  EXPECT_EQ(format_byte(UserDevMode()), 6);  // the user's own defaults stay

  // A write the spooler no longer takes answers S_FALSE and the value stays in the profile.
  IDispatch* raw = nullptr;
  ASSERT_EQ(TSL::API::CreatePrinter(u"Tessaline", &raw), S_OK);
  com::DispatchDriver printer(raw);
  raw->Release();
  auto formats = Property(*Property(printer, u"Profile"), u"FileFormat");
  HANDLE admin = nullptr;
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(reinterpret_cast<LPCWSTR>(u"Tessaline"), &admin, &all));
  ASSERT_TRUE(DeletePrinter(admin)) << GetLastError();
  ClosePrinter(admin);
  EXPECT_EQ(formats->Put(u"ActualFormat", {}, Int(2)), S_FALSE);
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(formats->Get(u"ActualFormat", {}, &v), S_OK);
  EXPECT_EQ(v.lVal, 2);
}

// Fills a stretch of the stack below the caller with a pattern, so that a record that copies
// uninitialised stack memory carries it where the test can see it.
[[gnu::noinline]] void PoisonStack() {
  unsigned char block[256 * 1024];
  std::memset(block, 0xAA, sizeof(block));
  asm volatile("" : : "r"(block) : "memory");
}

// The device mode the spooler keeps for "Tessaline" at `level` (8 the printer's, 9 the user's).
std::vector<uint8_t> StoredDevMode(DWORD level) {
  HANDLE printer = nullptr;
  std::vector<uint8_t> dm;
  if (!OpenPrinterW(reinterpret_cast<LPCWSTR>(u"Tessaline"), &printer, nullptr))
    return dm;
  DWORD needed = 0;
  GetPrinterW(printer, level, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  if (needed && GetPrinterW(printer, level, buffer.data(), needed, &needed)) {
    auto* dev =
        reinterpret_cast<uint8_t*>(reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode);
    if (dev)
      dm.assign(dev, buffer.data() + buffer.size());
  }
  ClosePrinter(printer);
  return dm;
}

// Each text field of a stored device mode whose bytes past its terminator are not all zero,
// with the output path it holds first; "no private part" when there is none.
std::vector<std::string> OutputPathAndLeftovers(const std::vector<uint8_t>& dm) {
  struct Text {
    const char* name;
    size_t offset;
    size_t chars;
  };
  static constexpr Text kPublic[] = {{"device name", 0, 32}, {"form name", 102, 32}};
  static constexpr Text kPrivate[] = {
      {"pdf password", offsetof(PrivateDevMode, image.pdf.password), 64},
      {"watermark text", offsetof(PrivateDevMode, watermark.text.text), 128},
      {"watermark face", offsetof(PrivateDevMode, watermark.text.face), 32},
      {"watermark picture", offsetof(PrivateDevMode, watermark.picture.filename), 260},
      {"output path", offsetof(PrivateDevMode, output.path), 260},
      {"post-print program", offsetof(PrivateDevMode, post_print.app_path), 260},
      {"post-print parameters", offsetof(PrivateDevMode, post_print.app_params), 260},
      {"temporary folder", offsetof(PrivateDevMode, options.temp_path), 260},
      {"application", offsetof(PrivateDevMode, job_context.application), 260},
      {"description", offsetof(PrivateDevMode, job_context.description), 260},
      {"user", offsetof(PrivateDevMode, job_context.user), 257},
      {"computer", offsetof(PrivateDevMode, job_context.computer), 18},
      {"server user", offsetof(PrivateDevMode, job_context.server_user), 257},
  };
  uint16_t size = 0;
  if (dm.size() < 220 || (std::memcpy(&size, dm.data() + 68, 2), size + 5420u > dm.size()))
    return {"no private part"};
  std::vector<std::string> found;
  auto check = [&](const Text& t, size_t base) {
    std::u16string text(t.chars, u'\0');
    std::memcpy(text.data(), dm.data() + base + t.offset, t.chars * 2);
    const size_t end = text.find(u'\0');
    if (t.offset == offsetof(PrivateDevMode, output.path) && base != 0)
      found.insert(found.begin(), win::Utf16ToUtf8(text.substr(0, end)));
    if (end == std::u16string::npos || text.find_first_not_of(u'\0', end) != std::u16string::npos)
      found.emplace_back(t.name);
  };
  for (const Text& t : kPublic)
    check(t, 0);
  for (const Text& t : kPrivate)
    check(t, size);
  return found;
}

// Setting a short output path over a long one, with the stack below full of a pattern, stores
// zeros past the end of every text of the device mode: the printer's own (a pm_Global profile,
// level 8) and the user's (level 9).
TEST_F(AutomationTest, StoredDeviceModesCarryNothingPastTheirTexts) {
  InstallRealPrinter();
  const std::u16string long_folder = u"C:\\" + std::u16string(200, u'x');
  for (LONG mode : {1, 2}) {
    SCOPED_TRACE(mode);
    {
      IDispatch* raw = nullptr;
      ASSERT_EQ(TSL::API::CreatePrinter(u"Tessaline", &raw), S_OK);
      com::DispatchDriver printer(raw);
      raw->Release();
      auto output = Property(*Property(printer, u"ProfileEx", {Int(mode)}), u"OutputLocation");
      auto put = [&](const char16_t* name, const std::u16string& text) {
        VARIANT value;
        VariantInit(&value);
        value.vt = VT_BSTR;
        value.bstrVal = SysAllocString(text.c_str());
        PoisonStack();
        const HRESULT hr = output->Put(name, {}, value);
        SysFreeString(value.bstrVal);
        return hr;
      };
      ASSERT_EQ(put(u"FolderPath", long_folder), S_OK);
      ASSERT_EQ(put(u"FileName", u"a-long-file-name-&[PageNo].tif"), S_OK);
      ASSERT_EQ(put(u"FolderPath", u"C:\\o"), S_OK);
      ASSERT_EQ(put(u"FileName", u"p.tif"), S_OK);
    }
    // The user's defaults reach the spooler through the driver's deferred write.
    const std::vector<std::string> expected{"C:\\o\\p.tif"};
    std::vector<std::string> seen;
    WaitUntil(
        [&] {
          seen = OutputPathAndLeftovers(StoredDevMode(mode == 1 ? 8 : 9));
          return !seen.empty() && seen[0] == expected[0];
        },
        10s);
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace

// The per-user set-up end to end: a user not yet set up opens the printer's settings
// (`devmode show`, DocumentProperties), the driver asks the engine to set the user up, and the
// engine unpacks the shipped profiles and loads the default profile into the user's defaults
// through its own automation objects (whose nested DocumentProperties skips the set-up).
TEST_F(AutomationTest, AFirstSettingsCallSetsTheUserUp) {
  // A default profile that sets what the driver's defaults do not: TIFF, one bit per pixel,
  // CCITT group 4.
  fs::copy_file(Bin("tsl_profiles.zip"), driver_ + "/tsl_profiles.zip");
  fs::copy_file(TSL_PROFILES_DIR "/Fax.xml", driver_ + "/TSLDefault.xml");
  tsl::testing::TempDir home;
  tsl::testing::ScopedEnv home_env("HOME", home.path().c_str());
  tsl::testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  InstallRealPrinter();

  auto field = [](const std::string& out, const std::string& name) {
    std::smatch m;
    const std::regex line("\\n *[0-9]+ " + name + " +(-?[0-9]+)");
    return std::regex_search(out, m, line) ? std::stoi(m[1]) : -1000;
  };
  // The engine the driver starts inherits the caller's output, so devmode writes to a file:
  // a pipe would stay open as long as that engine runs.
  const std::string out_file = home.File("devmode.out");
  auto show = [&]() {
    auto run = tsl::testing::RunProgram({"/bin/sh", "-c",
                                         "out=$1; shift; exec \"$@\" >\"$out\" 2>&1 </dev/null",
                                         "sh", out_file, Bin("devmode"), "show", "Tessaline"});
    run.out = tsl::testing::ReadFile(out_file);
    return run;
  };
  auto shown = show();
  ASSERT_EQ(shown.exit_code, 0) << shown.out;
  EXPECT_EQ(field(shown.out, "format"), 3) << shown.out;
  EXPECT_EQ(field(shown.out, "tiff\\.bpp"), 1);
  EXPECT_EQ(field(shown.out, "tiff\\.compression"), 3);

  const std::string folder = home.path() + "/.config/TSL Profiles";
  auto listed = tsl::testing::RunProgram({"zipinfo", "-1", Bin("tsl_profiles.zip")});
  ASSERT_EQ(listed.exit_code, 0);
  std::vector<std::string> expected;
  std::istringstream names(listed.out);
  for (std::string name; std::getline(names, name);)
    expected.push_back(name);
  std::vector<std::string> unpacked;
  for (const auto& entry : fs::directory_iterator(folder))
    unpacked.push_back(entry.path().filename().string());
  std::sort(expected.begin(), expected.end());
  std::sort(unpacked.begin(), unpacked.end());
  EXPECT_EQ(unpacked, expected);
  EXPECT_EQ(expected.size(), 5u);

  auto value = tsl::testing::RunProgram(
      {Bin("tslreg"), "query", "HKCU\\Software\\Norvane\\Tessaline", "/s"});
  ASSERT_EQ(value.exit_code, 0) << value.err;
  // "ProfilePath": 520 bytes holding the folder as NUL-terminated UTF-16, zeros after it.
  std::smatch hex;
  const std::string listing = value.out;
  ASSERT_TRUE(std::regex_search(listing, hex, std::regex("ProfilePath +REG_BINARY +([0-9A-F]+)")))
      << listing;
  const std::string bytes = hex[1];
  EXPECT_EQ(bytes.size(), 2u * 520u);
  std::string text;
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
    const int unit = std::stoi(bytes.substr(i, 2), nullptr, 16) |
                     std::stoi(bytes.substr(i + 2, 2), nullptr, 16) << 8;
    if (unit == 0)
      break;
    text.push_back(static_cast<char>(unit));
  }
  EXPECT_EQ(text, folder);
  EXPECT_EQ(bytes.find_first_not_of('0', 4 * (folder.size() + 1)), std::string::npos);

  // Set up once: a later change stays.
  ASSERT_EQ(Tslcom({"call", "TSL.APIWrapper",
                    "Printers(\"Tessaline\").Profile.FileFormat.ActualFormat=FMT_PNG"})
                .exit_code,
            0);
  shown = show();
  EXPECT_EQ(field(shown.out, "format"), 6) << shown.out;
}

// The set-up's two halves in process: a second call succeeds again; without the archive the
// default profile is still loaded, without the default profile the archive is still unpacked,
// and each answers 0; a printer of another name gives 0.
TEST_F(AutomationTest, TheSetUpReportsEachMissingPiece) {
  InstallRealPrinter();
  tsl::testing::TempDir home;
  tsl::testing::ScopedEnv home_env("HOME", home.path().c_str());
  tsl::testing::ScopedEnv config_env("XDG_CONFIG_HOME", nullptr);
  tsl::testing::TempDir engine_folder;
  const std::string& engine = engine_folder.path();
  const std::string folder = home.path() + "/.config/TSL Profiles";
  fs::copy_file(Bin("tsl_profiles.zip"), engine + "/tsl_profiles.zip");
  fs::copy_file(TSL_PROFILES_DIR "/Fax.xml", engine + "/TSLDefault.xml");
  auto format = [&]() {
    const std::vector<uint8_t> dm = UserDevMode();
    uint16_t size = 0;
    if (dm.size() < 220)
      return -1;
    std::memcpy(&size, dm.data() + 68, 2);
    return size + 8u < dm.size() ? int{dm[size + 8]} : -1;
  };

  EXPECT_EQ(engine::SetupUserProfilesFrom(engine, u"Tessaline"), 1);
  EXPECT_EQ(format(), 3);
  EXPECT_TRUE(fs::exists(folder + "/Fax.xml"));
  EXPECT_EQ(engine::SetupUserProfilesFrom(engine, u"Tessaline"), 1) << "a second call";

  // No archive: a default profile of PNG is loaded all the same.
  fs::remove_all(folder);
  fs::remove(engine + "/tsl_profiles.zip");
  fs::copy_file(TSL_PROFILES_DIR "/Web Images.xml", engine + "/TSLDefault.xml",
                fs::copy_options::overwrite_existing);
  EXPECT_EQ(engine::SetupUserProfilesFrom(engine, u"Tessaline"), 0);
  EXPECT_EQ(format(), 6);
  EXPECT_TRUE(fs::is_directory(folder));

  // No default profile: the archive is unpacked all the same.
  fs::copy_file(Bin("tsl_profiles.zip"), engine + "/tsl_profiles.zip");
  fs::remove(engine + "/TSLDefault.xml");
  EXPECT_EQ(engine::SetupUserProfilesFrom(engine, u"Tessaline"), 0);
  EXPECT_TRUE(fs::exists(folder + "/Fax.xml"));
  EXPECT_EQ(format(), 6);

  fs::copy_file(Bin("TSLDefault.xml"), engine + "/TSLDefault.xml");
  EXPECT_EQ(engine::SetupUserProfilesFrom(engine, u"No such printer"), 0);
  EXPECT_EQ(format(), 6);
}

// The profile's spooler traffic, seen in the dummy driver's log of DocumentProperties modes:
// three changes under DelayChanges make one write; a pm_dpus profile reads and writes with the
// per-user bit (0x112, 0x119); UISetup writes what is pending, opens the driver's dialog with
// no owner and reads the result back; a pm_Global profile broadcasts WM_DEVMODECHANGE.
TEST_F(AutomationTest, ProfileSpoolerCallsAndBroadcasts) {
  const std::string log = work_.File("dummy.log");
  tsl::testing::ScopedEnv log_env("TSL_DUMMY_LOG", log.c_str());
  InstallPrinters();
  auto modes = [&]() {
    std::vector<int> found;
    if (!fs::exists(log))
      return found;
    std::istringstream lines(tsl::testing::ReadFile(log));
    for (std::string line; std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, std::regex("DrvDocumentPropertySheets mode=([0-9]+)")))
        found.push_back(std::stoi(m[1]));
    }
    fs::remove(log);
    return found;
  };
  auto count = [](const std::vector<int>& list, int mode) {
    return std::count(list.begin(), list.end(), mode);
  };
  auto printer = [](const char16_t* name) {
    IDispatch* raw = nullptr;
    EXPECT_EQ(TSL::API::CreatePrinter(name, &raw), S_OK);
    auto d = std::make_unique<com::DispatchDriver>(raw);
    raw->Release();
    return d;
  };

  auto user = printer(u"Tessaline");
  auto profile = Property(*user, u"Profile");
  auto page = Property(*profile, u"PageSetup");
  modes();
  ASSERT_EQ(profile->Put(u"DelayChanges", {}, Bool(true)), S_OK);
  ASSERT_EQ(page->Put(u"Orientation", {}, Int(1)), S_OK);
  ASSERT_EQ(page->Put(u"ResolutionX", {}, Int(300)), S_OK);
  ASSERT_EQ(page->Put(u"ResolutionY", {}, Int(300)), S_OK);
  EXPECT_EQ(count(modes(), 0x19), 0);
  ASSERT_EQ(profile->Put(u"DelayChanges", {}, Bool(false)), S_OK);
  EXPECT_EQ(modes(), std::vector<int>{0x19});
  ASSERT_EQ(page->Put(u"Orientation", {}, Int(0)), S_OK);
  EXPECT_EQ(modes(), std::vector<int>{0x19}) << "without the delay each change writes";

  // UISetup: the pending change first, then the dialog, then a read.
  ASSERT_EQ(profile->Put(u"DelayChanges", {}, Bool(true)), S_OK);
  ASSERT_EQ(page->Put(u"Orientation", {}, Int(1)), S_OK);
  // The scripted user presses OK in whichever sheet opens; the client's window is no owner.
  user::ResetScript();
  HWND owner = reinterpret_cast<HWND>(1);
  user::Script(
      user::Expect().Call([&owner](HWND sheet) { owner = GetWindow(sheet, GW_OWNER); }).Ok());
  VARIANT result;
  VariantInit(&result);
  ASSERT_EQ(profile->Call(u"UISetup", {Int(0x1234)}, &result), S_OK);
  std::string error;
  EXPECT_TRUE(user::ScriptDone(5000, &error)) << error;
  EXPECT_EQ(owner, nullptr);
  const std::string sheet_log = fs::exists(log) ? tsl::testing::ReadFile(log) : "";
  EXPECT_NE(sheet_log.find("DrvDocumentPropertySheets reason="), std::string::npos) << sheet_log;
  const std::vector<int> ui = modes();
  ASSERT_GE(ui.size(), 2u);
  EXPECT_EQ(ui.front(), 0x19) << "the pending change is written first";
  EXPECT_EQ(ui.back(), 0x12) << "the sheet's result is read back";

  auto per_user = printer(u"Tessaline");
  auto dpus = Property(*per_user, u"ProfileEx", {Int(2)});
  ASSERT_EQ(Property(*dpus, u"PageSetup")->Put(u"Orientation", {}, Int(1)), S_OK);
  const std::vector<int> dpus_modes = modes();
  EXPECT_GE(count(dpus_modes, 0x112), 1);
  EXPECT_EQ(count(dpus_modes, 0x119), 1);
  EXPECT_EQ(count(dpus_modes, 0x12) + count(dpus_modes, 0x19), 0);

  const size_t broadcasts = user::BroadcastLog().size();
  auto machine = printer(u"Tessaline");
  auto global = Property(*machine, u"ProfileEx", {Int(1)});
  ASSERT_EQ(Property(*global, u"PageSetup")->Put(u"Orientation", {}, Int(1)), S_OK);
  const auto sent = user::BroadcastLog();
  ASSERT_EQ(sent.size(), broadcasts + 1);
  EXPECT_EQ(sent.back().message, static_cast<UINT>(WM_DEVMODECHANGE));
  EXPECT_EQ(sent.back().text, u"Tessaline");
  EXPECT_EQ(count(modes(), 0x19), 0) << "the global defaults go through level 8";
}
