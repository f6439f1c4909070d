// Shared test helpers.
#include "tests/support/Testing.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace tsl::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tsl-test-XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
  path_ = buf.data();
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

namespace {

// A hard link where the temporary folder shares the build's file system, else a copy; either
// way readable and runnable by every account.
void PlaceReachable(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code ec;
  std::filesystem::create_hard_link(from, to, ec);
  if (ec)
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  std::filesystem::permissions(to, std::filesystem::perms(0755));
}

}  // namespace

std::string BuildFolder() {
  const char* build = std::getenv("TSL_BINARY_DIR");
  if (build == nullptr || *build == '\0')
    throw std::runtime_error("TSL_BINARY_DIR is not set: run the tests through ctest");
  return build;
}

std::string TestHelperFile(const std::string& name) {
  return BuildFolder() + "/tests/bin/" + name;
}

std::string BuiltFile(const std::string& name) {
  std::string helper = TestHelperFile(name);
  if (access(helper.c_str(), F_OK) == 0)
    return helper;
  return BuildFolder() + "/bin/" + name;
}

ReachablePrograms::ReachablePrograms(const std::vector<std::string>& programs) {
  const std::filesystem::path bin = BuildFolder() + "/bin";
  if (chmod(dir_.path().c_str(), 0755) != 0)
    throw std::runtime_error("chmod " + dir_.path() + ": " + std::strerror(errno));
  for (const std::string& name : programs)
    PlaceReachable(BuiltFile(name), dir_.File(name));
  for (const auto& entry : std::filesystem::directory_iterator(bin)) {
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
      PlaceReachable(entry.path(), dir_.File(name));
  }
}

ScopedMachineRoot::ScopedMachineRoot() {
  if (const char* prev = std::getenv("TSL_ROOT")) {
    had_previous_ = true;
    previous_ = prev;
  }
  setenv("TSL_ROOT", dir_.path().c_str(), 1);
}

ScopedMachineRoot::~ScopedMachineRoot() {
  if (had_previous_)
    setenv("TSL_ROOT", previous_.c_str(), 1);
  else
    unsetenv("TSL_ROOT");
}

ScopedEnv::ScopedEnv(const std::string& name, const char* value) : name_(name) {
  if (const char* prev = std::getenv(name.c_str())) {
    had_previous_ = true;
    previous_ = prev;
  }
  if (value)
    setenv(name.c_str(), value, 1);
  else
    unsetenv(name.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (had_previous_)
    setenv(name_.c_str(), previous_.c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& input) {
  ProgramResult result;
  if (argv.empty())
    return result;
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0)
    return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (rc != 0) {
    close(in_pipe[1]);
    close(out_pipe[0]);
    close(err_pipe[0]);
    result.err = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
    return result;
  }
  // Feed input and drain both outputs together so that neither side blocks on a full pipe.
  size_t written = 0;
  int in_fd = in_pipe[1];
  if (input.empty()) {
    close(in_fd);
    in_fd = -1;
  } else {
    fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  bool out_open = true, err_open = true;
  char buf[65536];
  while (out_open || err_open || in_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    int out_idx = -1, err_idx = -1, in_idx = -1;
    if (out_open) {
      out_idx = n;
      fds[n++] = {out_pipe[0], POLLIN, 0};
    }
    if (err_open) {
      err_idx = n;
      fds[n++] = {err_pipe[0], POLLIN, 0};
    }
    if (in_fd >= 0) {
      in_idx = n;
      fds[n++] = {in_fd, POLLOUT, 0};
    }
    if (poll(fds, n, -1) < 0) {
      if (errno == EINTR)
        continue;
      break;
    }
    if (out_idx >= 0 && fds[out_idx].revents) {
      ssize_t got = read(out_pipe[0], buf, sizeof(buf));
      if (got > 0)
        result.out.append(buf, static_cast<size_t>(got));
      else
        out_open = false;
    }
    if (err_idx >= 0 && fds[err_idx].revents) {
      ssize_t got = read(err_pipe[0], buf, sizeof(buf));
      if (got > 0)
        result.err.append(buf, static_cast<size_t>(got));
      else
        err_open = false;
    }
    if (in_idx >= 0 && fds[in_idx].revents) {
      ssize_t put = write(in_fd, input.data() + written, input.size() - written);
      if (put > 0)
        written += static_cast<size_t>(put);
      if (put < 0 || written == input.size()) {
        close(in_fd);
        in_fd = -1;
      }
    }
  }
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& out) {
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!out.empty())
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0)
    pid_ = pid;
  posix_spawn_file_actions_destroy(&actions);
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0 && !Wait(0)) {
    kill(pid_, SIGKILL);
    Wait(5000);
  }
}

bool ChildProcess::Wait(int ms) {
  if (ended_)
    return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  do {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    // Poll pause; `ms` is the bound.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

void ChildProcess::Kill() {
  if (pid_ > 0 && !ended_)
    kill(pid_, SIGKILL);
  Wait(5000);
}

int WaitOrKill(int pid, int seconds) {
  for (int i = 0; i < seconds * 50; ++i) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // Poll pause; `seconds` is the bound, then the kill.
    usleep(20000);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return -1;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::chrono::milliseconds pause(2);
  while (std::chrono::steady_clock::now() < deadline) {
    if (done())
      return true;
    // Poll pause, growing to 50 ms; `limit` is the bound.
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  return done();
}

std::string OraclePython() {
  return "/usr/bin/python3";
}

std::string OracleTool(const std::string& name) {
  // ImageMagick 6 as Debian installs it; its plain names are alternatives links that another
  // install can shadow on PATH.
  static const char* const kImageMagick[] = {"convert",   "compare", "identify",
                                             "composite", "mogrify", "montage"};
  for (const char* tool : kImageMagick)
    if (name == tool) {
      std::string q16 = "/usr/bin/" + name + "-im6.q16";
      if (access(q16.c_str(), X_OK) == 0)
        return q16;
    }
  if (name == "python3")
    return OraclePython();
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/"}) {
    std::string path = dir + name;
    if (access(path.c_str(), X_OK) == 0)
      return path;
  }
  return "/usr/bin/" + name;
}

bool HasOracle(const std::string& name) {
  return access(OracleTool(name).c_str(), X_OK) == 0;
}

std::string TestDataPath(const std::string& relative) {
  const char* base = std::getenv("TSL_TEST_DATA");
  return std::string(base ? base : "tests/data") + "/" + relative;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    start = end == std::string::npos ? text.size() : end + 1;
  }
  return lines;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

int StartSpoolerProcess() {
  const std::string path = BuiltFile("spoolsv");
  int fds[2];
  if (pipe(fds) != 0)
    return -1;
  const std::string fd = std::to_string(fds[1]);
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    execl(path.c_str(), path.c_str(), "--ready-fd", fd.c_str(), nullptr);
    _exit(127);
  }
  close(fds[1]);
  char buffer[8] = {};
  const bool ready = pid > 0 && read(fds[0], buffer, sizeof(buffer)) > 0;
  close(fds[0]);
  if (!ready && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return ready ? pid : -1;
}

void StopSpoolerProcess(int pid) {
  if (pid <= 0)
    return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

}  // namespace tsl::testing
