// Runs tests/support/smtp_peer.py for a test: an SMTP server on 127.0.0.1 at a free port that
// writes each accepted message as <dir>/<n>.eml. Header-only so that any test binary can use it.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Testing.h"

namespace tsl::testing {

struct SmtpPeerOptions {
  bool starttls = false;
  std::string auth_user;      // empty: no AUTH
  std::string auth_password;  // handed over on standard input
  bool stall = false;         // greeting, then silence
};

class SmtpPeer {
 public:
  explicit SmtpPeer(const SmtpPeerOptions& options = {}) {
    std::string script =
        std::string(std::getenv("TSL_SOURCE_DIR") ? std::getenv("TSL_SOURCE_DIR") : ".") +
        "/tests/support/smtp_peer.py";
    std::vector<std::string> args = {OraclePython(), script, "--dir", dir_.path()};
    if (options.starttls)
      args.emplace_back("--starttls");
    if (!options.auth_user.empty()) {
      args.emplace_back("--auth-user");
      args.push_back(options.auth_user);
    }
    if (options.stall)
      args.emplace_back("--stall");
    // The argument list is built before the fork: the child only calls what is safe after it.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto& a : args)
      argv.push_back(a.data());
    argv.push_back(nullptr);
    int in[2];
    if (pipe(in) != 0)
      return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      close(in[0]);
      close(in[1]);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    std::string line = options.auth_password + "\n";
    (void)!write(in[1], line.data(), line.size());
    close(in[1]);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      std::ifstream f(dir_.File("port"));
      if (f >> port_)
        break;
      int status;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
      // Poll pause for the port file; the deadline is the bound.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~SmtpPeer() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }
  SmtpPeer(const SmtpPeer&) = delete;
  SmtpPeer& operator=(const SmtpPeer&) = delete;

  // 0 when the peer did not come up.
  int port() const { return port_; }
  const std::string& dir() const { return dir_.path(); }
  std::string CertFile() const { return dir_.File("cert.pem"); }
  std::string Message(int n) const { return ReadFile(dir_.File(std::to_string(n) + ".eml")); }
  bool HasMessage(int n) const {
    return std::ifstream(dir_.File(std::to_string(n) + ".eml")).good();
  }

 private:
  TempDir dir_;
  int pid_ = -1;
  int port_ = 0;
};

}  // namespace tsl::testing
