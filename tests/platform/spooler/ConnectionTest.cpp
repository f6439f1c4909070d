// Printer connections between two computers on one host: the roots "WKS" and "SRV", each with
// its own spoolsv, the dummy monitor and the dummy driver, joined by a network folder. SRV has
// the printer "Dummy"; WKS has the local printer "Local". This process is an application on WKS.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "platform/spooler/PrinterInterface.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tests/support/Printers.h"
#include "tests/support/Testing.h"

namespace {

using tsl::testing::ReadFile;
using tsl::testing::ScopedEnv;
using tsl::testing::TempDir;

std::string Bin(const std::string& name) {
  return tsl::testing::BuiltFile(name);
}

using tsl::testing::Lines;

std::vector<std::string> Matching(const std::string& log, const std::string& prefix) {
  std::vector<std::string> found;
  if (!std::filesystem::exists(log))
    return found;
  for (const std::string& line : Lines(ReadFile(log)))
    if (line.rfind(prefix, 0) == 0)
      found.push_back(line);
  return found;
}

std::string Utf8(LPCWSTR s) {
  return s ? win::Utf16ToUtf8(s) : std::string("(null)");
}

// The records of an EnumPrinters or GetPrinter call, asked first for their size.
template <class Query>
std::vector<uint8_t> Records(Query query) {
  DWORD needed = 0;
  if (query(nullptr, 0, &needed) || needed == 0)
    return {};
  std::vector<uint8_t> buffer(needed);
  EXPECT_TRUE(query(buffer.data(), needed, &needed)) << GetLastError();
  return buffer;
}

// (name, server, attributes) of EnumPrinters level 4 on this computer, or on `server`.
std::vector<std::string> Enumerate(DWORD flags, LPCWSTR server = nullptr) {
  DWORD returned = 0;
  std::vector<uint8_t> buffer = Records([&](LPBYTE b, DWORD cb, LPDWORD needed) {
    return EnumPrintersW(flags, server, 4, b, cb, needed, &returned);
  });
  std::vector<std::string> list;
  for (DWORD i = 0; i < returned; ++i) {
    auto* info = reinterpret_cast<PRINTER_INFO_4W*>(buffer.data()) + i;
    list.push_back(
        Utf8(info->pPrinterName) + " " + Utf8(info->pServerName) + " " +
        std::to_string(info->Attributes & (PRINTER_ATTRIBUTE_LOCAL | PRINTER_ATTRIBUTE_NETWORK)));
  }
  return list;
}

class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(net_.File("network").c_str(), 0755), 0);
    for (auto [dir, name] : {std::pair{&wks_, "WKS"}, std::pair{&srv_, "SRV"}}) {
      tsl::testing::WriteFile(dir->File("computer-name"), std::string(name) + "\n");
      ASSERT_EQ(symlink(dir->path().c_str(), net_.File(std::string("network/") + name).c_str()), 0);
    }
    setenv("TSL_NETWORK", net_.File("network").c_str(), 1);
    // Each spooler logs its driver and monitor calls to its own file; this process, the
    // application on WKS, to a third.
    UseComputer(srv_, "srv.log");
    srv_pid_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(srv_pid_, 0);
    Install(u"Dummy");
    UseComputer(wks_, "wks.log");
    wks_pid_ = tsl::testing::StartSpoolerProcess();
    ASSERT_GT(wks_pid_, 0);
    Install(u"Local");
    setenv("TSL_DUMMY_LOG", Log("client.log").c_str(), 1);
    // Each test reads only its own calls.
    for (const char* log : {"srv.log", "wks.log"})
      truncate(Log(log).c_str(), 0);
  }

  void TearDown() override {
    tsl::testing::StopSpoolerProcess(wks_pid_);
    tsl::testing::StopSpoolerProcess(srv_pid_);
  }

  std::string Log(const std::string& name) { return net_.File(name); }

  void UseComputer(const TempDir& root, const std::string& log) {
    setenv("TSL_ROOT", root.path().c_str(), 1);
    setenv("TSL_DUMMY_LOG", Log(log).c_str(), 1);
  }

  // The dummy monitor and driver, and a printer on them, in the current root.
  void Install(const std::u16string& printer_name) {
    std::string root = std::getenv("TSL_ROOT");
    ASSERT_TRUE(tsl::testing::AddTestMonitor(root, Bin("libtsl_spooler_dummy_monitor.so"),
                                             u"Dummy Monitor", u"dummymon.so"));
    ASSERT_TRUE(
        tsl::testing::AddTestDriver(u"Dummy Driver", Bin("libtsl_spooler_dummy_driver.so")));
    ASSERT_TRUE(tsl::testing::AddTestPrinter(printer_name, u"DUMMY:", u"Dummy Driver",
                                             tsl::testing::PortraitDevMode()));
  }

  TempDir net_, wks_, srv_;
  ScopedEnv root_env_{"TSL_ROOT", nullptr};
  ScopedEnv network_env_{"TSL_NETWORK", nullptr};
  ScopedEnv log_env_{"TSL_DUMMY_LOG", nullptr};
  int srv_pid_ = -1, wks_pid_ = -1;
};

// The connection is listed with the local printers by this computer's spooler, survives its
// restart, and belongs to the user who made it.
TEST_F(ConnectionTest, ConnectionIsListedAndKeptForItsUser) {
  ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\srv\\dummy"))) << GetLastError();
  // A second time changes nothing and tells the driver nothing.
  ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Dummy"))) << GetLastError();
  const std::string local = "Local (null) " + std::to_string(PRINTER_ATTRIBUTE_LOCAL);
  const std::string remote = "\\\\SRV\\Dummy \\\\SRV " + std::to_string(PRINTER_ATTRIBUTE_NETWORK);
  EXPECT_EQ(Enumerate(PRINTER_ENUM_LOCAL), std::vector<std::string>{local});
  EXPECT_EQ(Enumerate(PRINTER_ENUM_CONNECTIONS), std::vector<std::string>{remote});
  EXPECT_EQ(Enumerate(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS),
            (std::vector<std::string>{local, remote}));
  // SRV names its printers with its own name for another computer; the connections of its own
  // users are not another computer's.
  setenv("TSL_ROOT", srv_.path().c_str(), 1);
  ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\WKS\\Local"))) << GetLastError();
  setenv("TSL_ROOT", wks_.path().c_str(), 1);
  EXPECT_EQ(Enumerate(PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS, u"\\\\SRV"),
            std::vector<std::string>{"\\\\SRV\\Dummy \\\\SRV " +
                                     std::to_string(PRINTER_ATTRIBUTE_LOCAL)});

  // Level 2 carries the server's record: its driver, port and device mode.
  DWORD returned = 0;
  std::vector<uint8_t> two = Records([&](LPBYTE b, DWORD cb, LPDWORD needed) {
    return EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 2, b, cb, needed, &returned);
  });
  ASSERT_EQ(returned, 1u);
  auto* info2 = reinterpret_cast<PRINTER_INFO_2W*>(two.data());
  EXPECT_EQ(Utf8(info2->pServerName), "\\\\SRV");
  EXPECT_EQ(Utf8(info2->pPrinterName), "\\\\SRV\\Dummy");
  EXPECT_EQ(Utf8(info2->pDriverName), "Dummy Driver");
  EXPECT_EQ(Utf8(info2->pPortName), "DUMMY:");
  EXPECT_NE(info2->pDevMode, nullptr);

  // The printer opened by its full name reaches SRV's spooler and names its server at level 4.
  HANDLE printer = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"\\\\SRV\\Dummy", &printer, nullptr)) << GetLastError();
  std::vector<uint8_t> four = Records(
      [&](LPBYTE b, DWORD cb, LPDWORD needed) { return GetPrinterW(printer, 4, b, cb, needed); });
  ASSERT_GE(four.size(), sizeof(PRINTER_INFO_4W));
  auto* info4 = reinterpret_cast<PRINTER_INFO_4W*>(four.data());
  EXPECT_EQ(Utf8(info4->pPrinterName), "\\\\SRV\\Dummy");
  EXPECT_EQ(Utf8(info4->pServerName), "\\\\SRV");
  ClosePrinter(printer);

  tsl::testing::StopSpoolerProcess(wks_pid_);
  wks_pid_ = tsl::testing::StartSpoolerProcess();
  ASSERT_GT(wks_pid_, 0);
  EXPECT_EQ(Enumerate(PRINTER_ENUM_CONNECTIONS), std::vector<std::string>{remote});

  // Another user of WKS has no connections.
  chmod(wks_.path().c_str(), 0755);
  pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0)
      _exit(10);
    DWORD needed = 0, count = 0;
    if (!EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &count) &&
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
      _exit(1);
    if (needed != 0)
      _exit(2);
    if (DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Dummy")) ||
        GetLastError() != ERROR_INVALID_PRINTER_NAME)
      _exit(3);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(Enumerate(PRINTER_ENUM_CONNECTIONS), std::vector<std::string>{remote});
}

// The driver hears of the connection in this process: after it is listed, and before it goes.
TEST_F(ConnectionTest, DriverHearsAddAndDeleteInTheApplication) {
  ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Dummy"))) << GetLastError();
  ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Dummy"))) << GetLastError();
  ASSERT_TRUE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\srv\\DUMMY"))) << GetLastError();
  EXPECT_TRUE(Enumerate(PRINTER_ENUM_CONNECTIONS).empty());
  EXPECT_FALSE(DeletePrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Dummy")));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
  std::vector<std::string> expected = {
      "DrvPrinterEvent \\\\SRV\\Dummy " + std::to_string(PRINTER_EVENT_ADD_CONNECTION) +
          " listed=1",
      "DrvPrinterEvent \\\\SRV\\Dummy " + std::to_string(PRINTER_EVENT_DELETE_CONNECTION) +
          " listed=1",
  };
  EXPECT_EQ(Matching(Log("client.log"), "DrvPrinterEvent"), expected);
  EXPECT_TRUE(Matching(Log("wks.log"), "DrvPrinterEvent").empty());
  EXPECT_TRUE(Matching(Log("srv.log"), "DrvPrinterEvent \\").empty());
}

// tslspool connects, lists the connection with the local printers, and disconnects.
TEST_F(ConnectionTest, TslspoolConnectsListsAndDisconnects) {
  auto run = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {Bin("tslspool"), "--root", wks_.path()});
    return tsl::testing::RunProgram(args);
  };
  auto connect = run({"connect", "\\\\SRV\\Dummy"});
  EXPECT_EQ(connect.exit_code, 0) << connect.err;
  auto list = run({"printers"});
  EXPECT_EQ(list.out,
            "Local\tDummy Driver\tDUMMY:\t0 jobs\n"
            "\\\\SRV\\Dummy\tDummy Driver\tDUMMY:\t0 jobs\n")
      << list.err;
  EXPECT_EQ(run({"disconnect", "\\\\SRV\\Dummy"}).exit_code, 0);
  EXPECT_EQ(run({"printers"}).out, "Local\tDummy Driver\tDUMMY:\t0 jobs\n");
  auto again = run({"disconnect", "\\\\SRV\\Dummy"});
  EXPECT_NE(again.exit_code, 0);
  EXPECT_NE(again.err.find("tslspool: DeletePrinterConnection: The printer name is invalid (1801)"),
            std::string::npos)
      << again.err;
}

// Names that are not "\\S\P" of a reachable printer, and a printer whose driver WKS lacks.
TEST_F(ConnectionTest, UnreachablePrinterOrMissingDriverIsRefused) {
  struct Case {
    const char16_t* name;
    DWORD error;
  };
  for (Case c :
       {Case{u"\\\\NOPE\\Dummy", RPC_S_SERVER_UNAVAILABLE},
        Case{u"\\\\SRV\\Nope", ERROR_INVALID_PRINTER_NAME},
        Case{u"\\\\WKS\\Local", ERROR_INVALID_PRINTER_NAME},  // this computer's own
        Case{u"Local", ERROR_INVALID_PRINTER_NAME}, Case{u"\\\\SRV", ERROR_INVALID_PRINTER_NAME},
        Case{u"\\\\SRV\\", ERROR_INVALID_PRINTER_NAME},
        Case{u"\\\\SRV\\Dummy\\x", ERROR_INVALID_PRINTER_NAME},
        Case{u"\\\\..\\Dummy", RPC_S_SERVER_UNAVAILABLE}}) {
    SetLastError(0);
    EXPECT_FALSE(AddPrinterConnectionW(const_cast<LPWSTR>(c.name))) << Utf8(c.name);
    EXPECT_EQ(GetLastError(), c.error) << Utf8(c.name);
  }
  EXPECT_FALSE(AddPrinterConnectionW(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);

  HANDLE local = nullptr;
  ASSERT_TRUE(OpenPrinterW(u"Local", &local, nullptr));
  ASSERT_TRUE(DeletePrinter(local)) << GetLastError();
  ClosePrinter(local);
  ASSERT_TRUE(DeletePrinterDriverExW(nullptr, nullptr, u"Dummy Driver", 0, 0)) << GetLastError();
  EXPECT_FALSE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Dummy")));
  EXPECT_EQ(GetLastError(), ERROR_UNKNOWN_PRINTER_DRIVER);

  // No connections: an empty list, which needs no buffer.
  DWORD needed = 1, returned = 1;
  EXPECT_TRUE(EnumPrintersW(PRINTER_ENUM_CONNECTIONS, nullptr, 4, nullptr, 0, &needed, &returned))
      << GetLastError();
  EXPECT_EQ(needed, 0u);
  EXPECT_EQ(returned, 0u);
  EXPECT_TRUE(Matching(Log("client.log"), "DrvPrinterEvent").empty());
}

// An application on WKS prints to the connection: its driver's document events and PDEV run
// here with WKS's copy of the driver, the pages go to SRV's spooler, which runs the job with
// its own driver and monitor and records WKS as the job's computer.
TEST_F(ConnectionTest, JobFromTheWorkstationRunsOnTheServer) {
  ASSERT_TRUE(AddPrinterConnectionW(const_cast<LPWSTR>(u"\\\\SRV\\Dummy"))) << GetLastError();
  HANDLE server_printer = nullptr;
  PRINTER_DEFAULTSW admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
  ASSERT_TRUE(OpenPrinterW(u"\\\\SRV\\Dummy", &server_printer, &admin)) << GetLastError();
  // Held until the job's fields are read.
  ASSERT_TRUE(SetPrinterW(server_printer, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();

  spooler::InstallPrinterDcProvider();
  HDC dc = CreateDCW(nullptr, u"\\\\SRV\\Dummy", nullptr, nullptr);
  ASSERT_NE(dc, nullptr) << GetLastError();
  EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 200);
  DOCINFOW doc{sizeof(DOCINFOW), u"Remote", nullptr, nullptr, 0};
  int job = StartDocW(dc, &doc);
  ASSERT_GT(job, 0) << GetLastError();
  ASSERT_EQ(StartPage(dc), 1);
  Rectangle(dc, 10, 10, 150, 250);
  ASSERT_EQ(EndPage(dc), 1);
  ASSERT_EQ(EndDoc(dc), 1);

  std::vector<uint8_t> fields = Records([&](LPBYTE b, DWORD cb, LPDWORD needed) {
    return GetJobW(server_printer, static_cast<DWORD>(job), 1, b, cb, needed);
  });
  ASSERT_GE(fields.size(), sizeof(JOB_INFO_1W));
  auto* info = reinterpret_cast<JOB_INFO_1W*>(fields.data());
  EXPECT_EQ(Utf8(info->pMachineName), "\\\\WKS");
  EXPECT_EQ(Utf8(info->pDocument), "Remote");
  EXPECT_EQ(Utf8(info->pUserName), "root");
  EXPECT_EQ(info->TotalPages, 1u);

  ASSERT_TRUE(SetPrinterW(server_printer, 0, nullptr, PRINTER_CONTROL_RESUME));
  EXPECT_TRUE(spooler::WaitForQueueEmpty(server_printer, 10000));
  ClosePrinter(server_printer);
  EXPECT_TRUE(DeleteDC(dc));

  const std::string id = std::to_string(job);
  std::vector<std::string> application = {
      "DrvEnableDriver",       "DrvDocumentEvent 1",        "DrvEnablePDEV orientation=1",
      "DrvDocumentEvent 2 dc", "DrvDocumentEvent 5 Remote", "DrvDocumentEvent 13 job=" + id,
      "DrvDocumentEvent 8",    "DrvDocumentEvent 10",       "DrvDisablePDEV orientation=1",
  };
  std::vector<std::string> client;
  for (const std::string& line : Lines(ReadFile(Log("client.log"))))
    if (line.rfind("DrvPrinterEvent", 0) != 0)
      client.push_back(line);
  EXPECT_EQ(client, application);
  std::vector<std::string> server = Matching(Log("srv.log"), "");
  auto has = [&](const std::string& line) {
    return std::find(server.begin(), server.end(), line) != server.end();
  };
  EXPECT_TRUE(has("StartDocPort Dummy " + id + " 1 Remote NT EMF 1.003"))
      << ReadFile(Log("srv.log"));
  EXPECT_TRUE(has("DrvStartDoc Remote " + id + " orientation=1"));
  EXPECT_TRUE(has("EndDocPort"));
  EXPECT_EQ(Matching(Log("srv.log"), "DrvNextBand").size(), 3u);
  // WKS's spooler took no part in the job.
  EXPECT_TRUE(Matching(Log("wks.log"), "Drv").empty()) << ReadFile(Log("wks.log"));
  EXPECT_TRUE(Matching(Log("wks.log"), "OpenPort").empty());
}

}  // namespace
