// tslsvc: declares and controls the services of the machine root's supervisor.
//
//   tslsvc create NAME [--display TEXT] [--start auto|demand|disabled] PROGRAM [ARG...]
//   tslsvc delete NAME | start NAME [ARG...] | stop NAME [--wait] | pause NAME | continue NAME
//   tslsvc query NAME | config NAME [--start auto|demand|disabled] [--display TEXT]
//                                   [--restart-on-failure MS]
//                                  [--path COMMAND-LINE]
//   tslsvc shutdown
//
// query prints "state NAME-OF-STATE", "pid N" and "exit N SPECIFIC"; config without options
// prints the declaration. shutdown stops every service and ends the supervisor.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/scm/Config.h"
#include "platform/scm/Services.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"

namespace {

constexpr const char* kUsage =
    "usage: tslsvc create NAME [--display TEXT] [--start auto|demand|disabled] PROGRAM [ARG...]\n"
    "       tslsvc delete NAME | start NAME [ARG...] | stop NAME [--wait]\n"
    "       tslsvc pause NAME | continue NAME | query NAME\n"
    "       tslsvc config NAME [--start auto|demand|disabled] [--display TEXT] [--path LINE]\n"
    "                          [--restart-on-failure MS]\n"
    "       tslsvc shutdown\n"
    "\n"
    "Services run under the supervisor of the machine root (TSL_ROOT, else the user's default\n"
    "root), which starts on first use. stop --wait returns once the service has stopped.\n";

std::u16string W(const std::string& s) {
  return win::Utf8ToUtf16(s);
}

const char* StateName(DWORD state) {
  switch (state) {
    case SERVICE_STOPPED:
      return "STOPPED";
    case SERVICE_START_PENDING:
      return "START_PENDING";
    case SERVICE_STOP_PENDING:
      return "STOP_PENDING";
    case SERVICE_RUNNING:
      return "RUNNING";
    case SERVICE_CONTINUE_PENDING:
      return "CONTINUE_PENDING";
    case SERVICE_PAUSE_PENDING:
      return "PAUSE_PENDING";
    case SERVICE_PAUSED:
      return "PAUSED";
  }
  return "UNKNOWN";
}

bool StartType(const std::string& text, DWORD* type) {
  if (text == "auto")
    *type = SERVICE_AUTO_START;
  else if (text == "demand")
    *type = SERVICE_DEMAND_START;
  else if (text == "disabled")
    *type = SERVICE_DISABLED;
  else
    return false;
  return true;
}

// The ImagePath that gives back these words: each word quoted, its quotes as \".
std::u16string CommandLine(const std::vector<std::string>& words) {
  std::u16string line;
  for (const std::string& word : words) {
    if (!line.empty())
      line += u' ';
    line += u'"';
    for (char16_t c : W(word)) {
      if (c == u'"')
        line += u'\\';
      line += c;
    }
    line += u'"';
  }
  return line;
}

class Handles {
 public:
  ~Handles() {
    if (service)
      CloseServiceHandle(service);
    if (manager)
      CloseServiceHandle(manager);
  }
  SC_HANDLE manager = nullptr;
  SC_HANDLE service = nullptr;
};

bool Open(const std::string& name, Handles* h) {
  h->manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h->manager)
    return false;
  h->service = OpenServiceW(h->manager, W(name).c_str(), SERVICE_ALL_ACCESS);
  return h->service != nullptr;
}

int Create(const std::string& name, std::vector<std::string> args) {
  std::u16string display;
  bool has_display = false;
  DWORD start = SERVICE_DEMAND_START;
  while (!args.empty() && args[0].rfind("--", 0) == 0) {
    if (args.size() < 2)
      return cli::Usage("missing value of " + args[0]);
    if (args[0] == "--display") {
      display = W(args[1]);
      has_display = true;
    } else if (args[0] != "--start" || !StartType(args[1], &start)) {
      return cli::Usage("bad option " + args[0] + " " + args[1]);
    }
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty())
    return cli::Usage("missing PROGRAM");
  Handles h;
  h.manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!h.manager)
    return cli::FailSystem("opening the supervisor", GetLastError());
  h.service =
      CreateServiceW(h.manager, W(name).c_str(), has_display ? display.c_str() : nullptr,
                     SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, start, SERVICE_ERROR_NORMAL,
                     CommandLine(args).c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  if (!h.service)
    return cli::FailSystem("creating " + name, GetLastError());
  return 0;
}

int Query(const std::string& name) {
  Handles h;
  if (!Open(name, &h))
    return cli::FailSystem(name, GetLastError());
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(h.service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                            sizeof(status), &needed))
    return cli::FailSystem("querying " + name, GetLastError());
  std::printf("state %s\npid %u\nexit %u %u\n", StateName(status.dwCurrentState),
              status.dwProcessId, status.dwWin32ExitCode, status.dwServiceSpecificExitCode);
  return 0;
}

int Config(const std::string& name, std::vector<std::string> args) {
  Handles h;
  if (!Open(name, &h))
    return cli::FailSystem(name, GetLastError());
  if (args.empty()) {
    DWORD needed = 0;
    QueryServiceConfigW(h.service, nullptr, 0, &needed);
    std::vector<uint64_t> buffer(needed / 8 + 1);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!QueryServiceConfigW(h.service, config, static_cast<DWORD>(buffer.size() * 8), &needed))
      return cli::FailSystem("reading " + name, GetLastError());
    std::printf("start %u\npath %s\ndisplay %s\n", config->dwStartType,
                win::Utf16ToUtf8(config->lpBinaryPathName).c_str(),
                win::Utf16ToUtf8(config->lpDisplayName).c_str());
    return 0;
  }
  DWORD start = SERVICE_NO_CHANGE;
  std::u16string display, path;
  bool has_display = false, has_path = false;
  long restart = -1;
  for (size_t i = 0; i < args.size(); i += 2) {
    if (i + 1 >= args.size())
      return cli::Usage("missing value of " + args[i]);
    if (args[i] == "--restart-on-failure") {
      char* end = nullptr;
      restart = std::strtol(args[i + 1].c_str(), &end, 10);
      if (args[i + 1].empty() || *end != '\0' || restart < 0 || restart > 3600000)
        return cli::Usage("not a delay in milliseconds (0 to 3600000): " + args[i + 1]);
    } else if (args[i] == "--display") {
      display = W(args[i + 1]);
      has_display = true;
    } else if (args[i] == "--path") {
      path = W(args[i + 1]);
      has_path = true;
    } else if (args[i] != "--start" || !StartType(args[i + 1], &start)) {
      return cli::Usage("bad option " + args[i]);
    }
  }
  if (!ChangeServiceConfigW(h.service, SERVICE_NO_CHANGE, start, SERVICE_NO_CHANGE,
                            has_path ? path.c_str() : nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, has_display ? display.c_str() : nullptr))
    return cli::FailSystem("changing " + name, GetLastError());
  if (restart >= 0) {
    // The restart delay is part of the declaration, beside what the service calls change.
    scm::ServiceConfig config;
    DWORD status = scm::ReadConfig(W(name), &config);
    if (status == ERROR_SUCCESS) {
      config.restart_delay_ms = static_cast<DWORD>(restart);
      status = scm::WriteConfig(W(name), config);
    }
    if (status != ERROR_SUCCESS)
      return cli::FailSystem("changing " + name, status);
  }
  return 0;
}

int Control(const std::string& command, const std::string& name, std::vector<std::string> args) {
  Handles h;
  if (!Open(name, &h))
    return cli::FailSystem(name, GetLastError());
  SERVICE_STATUS status{};
  if (command == "delete") {
    if (!args.empty())
      return cli::Usage("too many arguments");
    return DeleteService(h.service) ? 0 : cli::FailSystem("deleting " + name, GetLastError());
  }
  if (command == "start") {
    std::vector<std::u16string> wide;
    wide.reserve(args.size());
    for (const std::string& a : args)
      wide.push_back(W(a));
    std::vector<LPCWSTR> argv;
    argv.reserve(wide.size());
    for (const std::u16string& a : wide)
      argv.push_back(a.c_str());
    return StartServiceW(h.service, static_cast<DWORD>(argv.size()), argv.data())
               ? 0
               : cli::FailSystem("starting " + name, GetLastError());
  }
  const bool wait = args.size() == 1 && args[0] == "--wait" && command == "stop";
  if (!args.empty() && !wait)
    return cli::Usage("too many arguments");
  const DWORD control = command == "stop"    ? SERVICE_CONTROL_STOP
                        : command == "pause" ? SERVICE_CONTROL_PAUSE
                                             : SERVICE_CONTROL_CONTINUE;
  if (!ControlService(h.service, control, &status))
    return cli::FailSystem(command + " " + name, GetLastError());
  // A stop ends at the latest after the supervisor's 30 s grace; give it a little more.
  for (int waited = 0; wait && waited < 35000; waited += 50) {
    if (!QueryServiceStatus(h.service, &status))
      return cli::FailSystem("querying " + name, GetLastError());
    if (status.dwCurrentState == SERVICE_STOPPED)
      return 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return wait ? cli::FailText(name, "did not stop") : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int done = cli::Start("tslsvc", kUsage, &argc, argv); done >= 0)
    return done;
  if (argc < 2)
    return cli::Usage();
  const std::string command = argv[1];
  if (command == "shutdown")
    return argc == 2 ? (scm::ShutdownSupervisor()
                            ? 0
                            : cli::FailSystem("stopping the supervisor", GetLastError()))
                     : cli::Usage("too many arguments");
  if (argc < 3)
    return cli::Usage("missing NAME");
  const std::string name = argv[2];
  std::vector<std::string> args(argv + 3, argv + argc);
  if (command == "create")
    return Create(name, args);
  if (command == "query")
    return args.empty() ? Query(name) : cli::Usage("too many arguments");
  if (command == "config")
    return Config(name, args);
  if (command == "delete" || command == "start" || command == "stop" || command == "pause" ||
      command == "continue")
    return Control(command, name, args);
  return cli::Usage("unknown command " + command);
}
