// ShellExecute through xdg-open.
#include "platform/shell/ShellExecute.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/shell/Path.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"

extern char** environ;

namespace {

struct Recorder {
  std::mutex lock;
  bool on = false;
  std::vector<win::ShellExecuteRecord> records;
};

Recorder& GetRecorder() {
  static Recorder* recorder = new Recorder;
  return *recorder;
}

std::string Narrow(LPCWSTR text) {
  return text ? win::Utf16ToUtf8(text) : std::string();
}

bool IsUrl(const std::string& target) {
  return target.find("://") != std::string::npos || target.starts_with("mailto:");
}

void AppendLog(const char* log_path, const win::ShellExecuteRecord& record) {
  std::string line = record.verb;
  for (const std::string& arg : record.argv)
    line += "\t" + arg;
  line += "\n";
  int fd = open(log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  ssize_t ignored = write(fd, line.data(), line.size());
  (void)ignored;
  close(fd);
}

// Starts the opener and reaps it in the background; the caller does not wait for it.
DWORD Spawn(const std::vector<std::string>& args, const std::string& directory) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args)
    argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!directory.empty())
    posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  pid_t pid = 0;
  int error = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0)
    return win::Win32FromErrno(error);
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return ERROR_SUCCESS;
}

INT_PTR SeErrorFor(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_NO_ASSOCIATION:
      return SE_ERR_NOASSOC;
    default:
      return SE_ERR_OOM;
  }
}

// Runs one request; returns a Win32 code.
DWORD Execute(LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, int show) {
  std::string verb_text = verb ? Narrow(verb) : "open";
  for (char& c : verb_text)
    c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (verb_text != "open" && verb_text != "explore")
    return ERROR_NO_ASSOCIATION;
  if (!file || !*file)
    return ERROR_FILE_NOT_FOUND;
  std::string given = Narrow(file);
  std::string target = IsUrl(given) ? given : win::NativePath(given);
  std::string folder = directory ? win::NativePath(std::u16string_view(directory)) : std::string();
  if (!IsUrl(target)) {
    std::string full = target.starts_with("/") || folder.empty() ? target : folder + "/" + target;
    struct stat st;
    if (stat(full.c_str(), &st) != 0)
      return ERROR_FILE_NOT_FOUND;
    if (verb_text == "explore" && !S_ISDIR(st.st_mode))
      return ERROR_NO_ASSOCIATION;
  }
  win::ShellExecuteRecord record;
  record.verb = verb_text;
  record.file = given;
  record.parameters = Narrow(parameters);
  record.directory = folder;
  record.show = show;
  record.argv = {"xdg-open", target};

  const char* log_path = std::getenv("TSL_SHELL_EXECUTE_LOG");
  Recorder& recorder = GetRecorder();
  {
    std::lock_guard<std::mutex> guard(recorder.lock);
    if (recorder.on || (log_path && *log_path)) {
      if (log_path && *log_path)
        AppendLog(log_path, record);
      recorder.records.push_back(std::move(record));
      return ERROR_SUCCESS;
    }
  }
  return Spawn(record.argv, folder);
}

}  // namespace

namespace win {

void SetShellExecuteRecording(bool on) {
  Recorder& recorder = GetRecorder();
  std::lock_guard<std::mutex> guard(recorder.lock);
  recorder.on = on;
}

std::vector<ShellExecuteRecord> TakeShellExecuteRecords() {
  Recorder& recorder = GetRecorder();
  std::lock_guard<std::mutex> guard(recorder.lock);
  std::vector<ShellExecuteRecord> taken;
  taken.swap(recorder.records);
  return taken;
}

}  // namespace win

HINSTANCE ShellExecuteW(HWND,
                        LPCWSTR verb,
                        LPCWSTR file,
                        LPCWSTR parameters,
                        LPCWSTR directory,
                        INT show) {
  DWORD error = Execute(verb, file, parameters, directory, show);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return reinterpret_cast<HINSTANCE>(SeErrorFor(error));
  }
  return reinterpret_cast<HINSTANCE>(INT_PTR{42});
}

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  DWORD error =
      Execute(info->lpVerb, info->lpFile, info->lpParameters, info->lpDirectory, info->nShow);
  if (error != ERROR_SUCCESS) {
    info->hInstApp = reinterpret_cast<HINSTANCE>(SeErrorFor(error));
    SetLastError(error);
    return FALSE;
  }
  info->hInstApp = reinterpret_cast<HINSTANCE>(INT_PTR{42});
  return TRUE;
}
