// tslspool: starts and stops the print spooler of a machine root (the service "Spooler" of its
// supervisor) and administers it from the command line.
//
//   tslspool [--root DIR] start | stop
//   tslspool [--root DIR] add-monitor NAME FILE        (FILE is copied to the system folder)
//   tslspool [--root DIR] add-driver NAME FILE [CONFIG-FILE [DATA-FILE]]
//   tslspool [--root DIR] add-printer NAME DRIVER PORT
//   tslspool [--root DIR] printers | jobs PRINTER | wait PRINTER [SECONDS]
//   tslspool [--root DIR] connect \\SERVER\PRINTER | disconnect \\SERVER\PRINTER
//
// "printers" lists the local printers and the user's connections. The root is --root, else
// TSL_ROOT, else the user's default root.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/kernel/Clock.h"
#include "platform/kernel/Module.h"
#include "platform/kernel/Process.h"
#include "platform/kernel/Wait.h"
#include "platform/rpc/Runtime.h"
#include "platform/scm/Services.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Status.h"
#include "platform/win/WideText.h"
#include "tools/cli/Cli.h"
#include "tools/cli/Progress.h"

namespace fs = std::filesystem;

namespace {

std::u16string W(const std::string& s) {
  return win::Utf8ToUtf16(s);
}
// A name from the spooler for a line of a listing: another user's document name must not end
// the line or forge one.
std::string Listed(LPCWSTR s) {
  return s ? win::Utf16ToUtf8(win::EscapeControls(s)) : std::string();
}

const char kUsage[] =
    "usage: tslspool [--root DIR] start | stop\n"
    "       tslspool [--root DIR] add-monitor NAME FILE\n"
    "       tslspool [--root DIR] add-driver NAME FILE [CONFIG [DATA]]\n"
    "       tslspool [--root DIR] add-printer NAME DRIVER PORT\n"
    "       tslspool [--root DIR] printers | jobs PRINTER | wait PRINTER [SECONDS]\n"
    "       tslspool [--root DIR] connect \\\\SERVER\\PRINTER | disconnect \\\\SERVER\\PRINTER\n"
    "\n"
    "start runs the print spooler of the machine root (--root DIR, else TSL_ROOT, else the\n"
    "user's default root) in the background; stop ends it. printers lists the printers and\n"
    "connections, jobs the queue of one printer; wait waits until that queue is empty.\n";

// The failed call's system error, with its text and, where known, what to do.
int Fail(const std::string& what) {
  return cli::FailSystem(what, GetLastError());
}

int Usage() {
  return cli::Usage();
}

// The service "Spooler" of the machine root's supervisor, opened for control.
class SpoolerService {
 public:
  SpoolerService() : manager_(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS)) {
    if (manager_)
      service_ = OpenServiceW(manager_, u"Spooler", SERVICE_ALL_ACCESS);
  }
  ~SpoolerService() {
    if (service_)
      CloseServiceHandle(service_);
    if (manager_)
      CloseServiceHandle(manager_);
  }
  SC_HANDLE get() const { return service_; }
  // Waits up to `ms` for the state; the last state seen.
  DWORD WaitFor(DWORD state, int ms, DWORD* pid = nullptr) {
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    for (int waited = 0;; waited += 50) {
      if (!QueryServiceStatusEx(service_, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof(status), &needed))
        return 0;
      if (pid)
        *pid = status.dwProcessId;
      if (status.dwCurrentState == state || waited >= ms)
        return status.dwCurrentState;
      Sleep(50);
    }
  }

 private:
  SC_HANDLE manager_ = nullptr;
  SC_HANDLE service_ = nullptr;
};

// Starts the service "Spooler" through the supervisor and waits until it serves.
int Start() {
  uint32_t uid = 0;
  if (spooler::SpoolerUid(&uid)) {
    std::printf("spooler already running\n");
    return 0;
  }
  SpoolerService spooler;
  if (!spooler.get()) {
    // Another account serving under the service manager's name says who it is.
    const std::string refused = rpc::LastServerRefusal();
    if (GetLastError() == ERROR_ACCESS_DENIED && !refused.empty())
      return cli::FailText("opening the service Spooler", refused);
    return Fail("opening the service Spooler");
  }
  if (!StartServiceW(spooler.get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return Fail("starting the service Spooler");
  DWORD pid = 0;
  const DWORD state = spooler.WaitFor(SERVICE_RUNNING, 20000, &pid);
  if (state == SERVICE_RUNNING && spooler::SpoolerUid(&uid)) {
    std::printf("spooler started (pid %u)\n", pid);
    return 0;
  }
  if (state == SERVICE_STOPPED)
    return cli::FailText("spoolsv", "ended before it was ready");
  return cli::FailText("spoolsv", "did not answer within 20 seconds");
}

// Stops the service "Spooler"; a spooler that runs outside the supervisor is asked to end.
int Stop() {
  SpoolerService spooler;
  SERVICE_STATUS status{};
  if (spooler.get() && ControlService(spooler.get(), SERVICE_CONTROL_STOP, &status)) {
    if (spooler.WaitFor(SERVICE_STOPPED, 35000) == SERVICE_STOPPED)
      return 0;
    return cli::FailText("spoolsv", "did not stop");
  }
  return spooler::ShutdownSpooler() ? 0 : Fail("stopping the spooler");
}

int AddMonitor(const std::string& name, const std::string& file) {
  fs::path target = fs::path(win::MachineRoot()) / "system" / fs::path(file).filename();
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  if (!fs::equivalent(file, target, ec)) {
    fs::copy_file(file, target, fs::copy_options::overwrite_existing, ec);
    if (ec)
      return cli::FailSystem(file, win::Win32FromErrno(ec.value()));
  }
  // Monitors are loaded only when nobody but their owner can change them.
  fs::permissions(target,
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                      fs::perms::others_read,
                  ec);
  std::u16string wname = W(name), dll = W(target.filename().string());
  MONITOR_INFO_2W info{wname.data(), nullptr, dll.data()};
  if (!AddMonitorW(nullptr, 2, reinterpret_cast<LPBYTE>(&info)))
    return Fail("AddMonitor");
  return 0;
}

// Stages the platform libraries beside a driver file in the driver directory, as the
// installer does, and lists them as the driver's dependent files: the spooler then copies them
// beside the driver, so that it loads nothing from the folder it came from (which the accounts
// that print need not reach, a build in a private home folder for one). Bare names, one after
// another, each ended by a NUL.
bool StageDriverLibraries(const fs::path& driver, std::u16string* dependent) {
  char16_t staging[260] = {};
  DWORD needed = 0;
  if (!GetPrinterDriverDirectoryW(nullptr, nullptr, 1, reinterpret_cast<LPBYTE>(staging),
                                  sizeof(staging), &needed))
    return false;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(driver.parent_path(), ec)) {
    const std::string file = entry.path().filename().string();
    if (file.rfind("libtsl_platform_", 0) != 0 || entry.path().extension() != ".so")
      continue;
    const fs::path target = fs::path(win::Utf16ToUtf8(staging)) / file;
    if (!fs::equivalent(entry.path(), target, ec)) {
      fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, ec);
      if (ec)
        return false;
    }
    *dependent += W(file);
    dependent->push_back(u'\0');
  }
  return true;
}

int AddDriver(const std::vector<std::string>& args) {
  std::u16string name = W(args[0]), path = W(fs::absolute(args[1]).string());
  std::u16string config = args.size() > 2 ? W(fs::absolute(args[2]).string()) : path;
  std::u16string data = args.size() > 3 ? W(fs::absolute(args[3]).string()) : std::u16string();
  std::u16string dependent;
  if (!StageDriverLibraries(fs::absolute(args[1]), &dependent))
    return Fail("staging the driver's libraries");
  dependent.push_back(u'\0');
  DRIVER_INFO_3W info{};
  info.pDependentFiles = dependent.data();
  info.cVersion = 3;
  info.pName = name.data();
  info.pDriverPath = path.data();
  info.pConfigFile = config.data();
  info.pDataFile = data.empty() ? nullptr : data.data();
  if (!AddPrinterDriverExW(nullptr, 3, reinterpret_cast<LPBYTE>(&info), APD_COPY_ALL_FILES))
    return Fail("AddPrinterDriverEx");
  return 0;
}

int AddPrinter(const std::string& name, const std::string& driver, const std::string& port) {
  std::u16string wname = W(name), wdriver = W(driver), wport = W(port);
  PRINTER_INFO_2W info{};
  info.pPrinterName = wname.data();
  info.pDriverName = wdriver.data();
  info.pPortName = wport.data();
  info.pPrintProcessor = const_cast<LPWSTR>(u"WINPRINT");
  info.pDatatype = const_cast<LPWSTR>(kDatatypeEmf);
  HANDLE printer = AddPrinterW(nullptr, 2, reinterpret_cast<LPBYTE>(&info));
  if (!printer)
    return Fail("AddPrinter");
  ClosePrinter(printer);
  return 0;
}

int Printers() {
  const DWORD flags = PRINTER_ENUM_LOCAL | PRINTER_ENUM_CONNECTIONS;
  DWORD needed = 0, returned = 0;
  if (EnumPrintersW(flags, nullptr, 2, nullptr, 0, &needed, &returned))
    return 0;  // none
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return Fail("EnumPrinters");
  std::vector<BYTE> buffer(needed);
  if (!EnumPrintersW(flags, nullptr, 2, buffer.data(), needed, &needed, &returned))
    return Fail("EnumPrinters");
  auto* info = reinterpret_cast<PRINTER_INFO_2W*>(buffer.data());
  for (DWORD i = 0; i < returned; ++i)
    std::printf("%s\t%s\t%s\t%u jobs\n", Listed(info[i].pPrinterName).c_str(),
                Listed(info[i].pDriverName).c_str(), Listed(info[i].pPortName).c_str(),
                info[i].cJobs);
  return 0;
}

bool Open(const std::string& name, HANDLE* printer) {
  std::u16string wname = W(name);
  return OpenPrinterW(wname.c_str(), printer, nullptr);
}

int Jobs(const std::string& name) {
  HANDLE printer = nullptr;
  if (!Open(name, &printer))
    return Fail("OpenPrinter");
  DWORD needed = 0, returned = 0;
  BOOL ok = EnumJobsW(printer, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &returned);
  std::vector<BYTE> buffer(needed);
  if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER)
    ok = EnumJobsW(printer, 0, 0xFFFFFFFF, 1, buffer.data(), needed, &needed, &returned);
  ClosePrinter(printer);
  if (!ok)
    return Fail("EnumJobs");
  auto* info = reinterpret_cast<JOB_INFO_1W*>(buffer.data());
  // A job's status text (why it failed or waits) follows its pages when it has one.
  for (DWORD i = 0; i < returned; ++i) {
    const std::string reason = Listed(info[i].pStatus);
    std::printf("%u\t0x%x\t%s\t%s\t%u pages%s%s\n", info[i].JobId, info[i].Status,
                Listed(info[i].pDocument).c_str(), Listed(info[i].pUserName).c_str(),
                info[i].TotalPages, reason.empty() ? "" : "\t", reason.c_str());
  }
  return 0;
}

// The number of jobs in the printer's queue.
DWORD QueuedJobs(HANDLE printer) {
  DWORD needed = 0, returned = 0;
  if (EnumJobsW(printer, 0, 0xFFFFFFFF, 1, nullptr, 0, &needed, &returned) || needed == 0)
    return 0;
  std::vector<BYTE> buffer(needed);
  if (!EnumJobsW(printer, 0, 0xFFFFFFFF, 1, buffer.data(), needed, &needed, &returned))
    return 1;  // it changed meanwhile: at least one job is still there
  return returned;
}

int Wait(const std::string& name, DWORD seconds) {
  HANDLE printer = nullptr;
  if (!Open(name, &printer))
    return Fail("OpenPrinter");
  // On a terminal the jobs that have left the queue, of the most it held; else a plain wait.
  cli::Progress progress("jobs done:");
  bool empty = false;
  if (progress.on()) {
    DWORD most = 0;
    for (DWORD waited = 0;; waited += 100) {
      const DWORD left = QueuedJobs(printer);
      most = std::max(most, left);
      if (most > 0)
        progress.Show(most - left, most);
      if (left == 0) {
        empty = true;
        break;
      }
      if (waited >= seconds * 1000)
        break;
      Sleep(100);
    }
  } else {
    empty = spooler::WaitForQueueEmpty(printer, seconds * 1000);
  }
  ClosePrinter(printer);
  if (!empty)
    return cli::FailText(name,
                         "the queue did not empty within " + std::to_string(seconds) + " seconds");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tslspool", kUsage, &argc, argv); done >= 0)
    return done;
  std::vector<std::string> args = cli::Arguments(argc, argv);
  if (args.empty())
    return Usage();
  const std::string command = args[0];
  args.erase(args.begin());
  if (command == "start" && args.empty())
    return Start();
  if (command == "stop" && args.empty())
    return Stop();
  if (command == "add-monitor" && args.size() == 2)
    return AddMonitor(args[0], args[1]);
  if (command == "add-driver" && args.size() >= 2 && args.size() <= 4)
    return AddDriver(args);
  if (command == "add-printer" && args.size() == 3)
    return AddPrinter(args[0], args[1], args[2]);
  if (command == "printers" && args.empty())
    return Printers();
  if (command == "jobs" && args.size() == 1)
    return Jobs(args[0]);
  if ((command == "connect" || command == "disconnect") && args.size() == 1) {
    std::u16string name = W(args[0]);
    if (command == "connect")
      return AddPrinterConnectionW(name.data()) ? 0 : Fail("AddPrinterConnection");
    return DeletePrinterConnectionW(name.data()) ? 0 : Fail("DeletePrinterConnection");
  }
  if (command == "wait" && (args.size() == 1 || args.size() == 2))
    return Wait(args[0], args.size() == 2 ? static_cast<DWORD>(std::atoi(args[1].c_str())) : 60);
  return cli::Usage("unknown command or wrong number of arguments: " + command);
}
