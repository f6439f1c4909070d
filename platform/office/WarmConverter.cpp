/*
 * Keeps one helper process running and sends it documents over a Unix socket, one line per request
 * and one per answer. Convert starts the helper when none runs, waits for its READY line, sends
 * the paths and turns the answer into a result; ReadLine does the waiting, including the accept of
 * the helper's connection. A helper that is lost, late or stopped is cleared away by Reset, and
 * the next Convert starts afresh. Conversions must come from one thread at a time, because the
 * connection and buffer are used without the lock; Kill may come from another thread, as it
 * touches just killed_ and group_.
 */
#include "platform/office/WarmConverter.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "platform/kernel/ProcessGroup.h"
#include "platform/office/Office.h"
#include "platform/win/Descriptor.h"

namespace fs = std::filesystem;

namespace office {
namespace {

// A long-running LibreOffice grows; after this many documents it is started afresh.
constexpr int kConversionsPerStart = 200;
// After a failed start, documents are converted by a process each for this long.
constexpr std::chrono::seconds kStartRetry{60};

// Exists for its address, by which dladdr finds the file this code was loaded from.
void Anchor() {}

std::string LibraryFolder() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Anchor), &info) || !info.dli_fname)
    return ".";
  return fs::path(info.dli_fname).parent_path().string();
}

// Makes an unset variable and an empty one look the same to the callers.
std::string Env(const char* name) {
  const char* value = getenv(name);
  return value ? value : "";
}

// A file URL of a path, every byte but the unreserved ones and '/' percent-encoded: names may
// hold tabs and line ends, which the line protocol must not see.
std::string FileUrl(const std::string& path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += static_cast<char>(c);
    } else {
      url += '%';
      url += kHex[c >> 4];
      url += kHex[c & 15];
    }
  }
  return url;
}

// The text after the first tab of an answer, or a default.
std::string ReasonOf(const std::string& line, const char* otherwise) {
  // "LOST", tab, "no bridge" gives "no bridge"; "LOST" alone, or with nothing after the tab, gives
  // the default.
  const size_t tab = line.find('\t');
  return tab == std::string::npos || tab + 1 == line.size() ? otherwise : line.substr(tab + 1);
}

}  // namespace

// The profile path is built from folder_, not from the parameter, which has been moved from by
// then. This relies on folder_ being declared before profile_.
TWarmConverter::TWarmConverter(std::string folder)
    : folder_(std::move(folder)), profile_(PrivateProfilePath(folder_)) {}

TWarmConverter::~TWarmConverter() {
  Shutdown();
}

std::string TWarmConverter::HelperProgram() {
  const std::string own = Env("TSL_OFFICE_HELPER");
  return own.empty() ? LibraryFolder() + "/office-converter.py" : own;
}

std::string TWarmConverter::PythonProgram() {
  const std::string own = Env("TSL_OFFICE_PYTHON");
  return own.empty() ? "/usr/bin/python3" : own;
}

bool TWarmConverter::Usable() {
  // A converter named by TSL_SOFFICE converts a document per run; only a helper made for it
  // can keep it warm.
  if (!Env("TSL_SOFFICE").empty() && Env("TSL_OFFICE_HELPER").empty())
    return false;
  // The helper need only be readable, since Python is started with it as an argument; Python
  // itself must be executable.
  return access(HelperProgram().c_str(), R_OK) == 0 && access(PythonProgram().c_str(), X_OK) == 0 &&
         !TOfficeApplication::ConverterProgram().empty();
}

pid_t TWarmConverter::Group() const {
  std::lock_guard guard(lock_);
  return group_;
}

void TWarmConverter::Start() {
  std::string reason;
  std::lock_guard guard(lock_);
  // Does not wait for the helper to become ready. The first Convert does that, within its own
  // deadline.
  if (group_ < 0 && Clock::now() >= retry_after_)
    StartLocked(&reason);
}

// The caller holds lock_. The state of the previous run is cleared first, killed_ included, so a
// Kill that came before this start does not stop the new helper.
bool TWarmConverter::StartLocked(std::string* reason) {
  killed_ = false;
  ready_ = false;
  buffer_.clear();
  conversions_ = 0;
  std::error_code ec;
  fs::create_directories(folder_, ec);
  // Also narrows a folder that existed already, and does so before the socket appears in it.
  chmod(folder_.c_str(), 0700);
  const std::string socket_path = folder_ + "/converter.sock";
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit into sun_path, so a path of exactly that size is
  // already too long.
  if (socket_path.size() >= sizeof(address.sun_path)) {
    *reason = "the converter's folder name is too long for a socket: " + folder_;
    return false;
  }
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  // bind fails when the name exists, and a socket file outlives the process that made it.
  unlink(socket_path.c_str());
  // A profile lock left by a converter that was killed would keep the next one waiting.
  fs::remove(profile_ + "/.lock", ec);
  listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0 ||
      bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener_, 1) != 0) {
    *reason = std::string("cannot listen for the converter: ") + std::strerror(errno);
    if (listener_ >= 0)
      close(listener_);
    listener_ = -1;
    return false;
  }
  // The socket listens before the helper starts, so the helper can connect as soon as it runs. The
  // argument order is what the helper is called with: socket, profile, converter program.
  group_ = win::StartInOwnGroup({PythonProgram(), HelperProgram(), socket_path, profile_,
                                 TOfficeApplication::ConverterProgram()});
  if (group_ < 0) {
    *reason = std::string("the converter helper did not start: ") + std::strerror(errno);
    close(listener_);
    listener_ = -1;
    return false;
  }
  return true;
}

void TWarmConverter::Reset() {
  std::lock_guard guard(lock_);
  if (connection_ >= 0)
    close(connection_);
  if (listener_ >= 0)
    close(listener_);
  connection_ = listener_ = -1;
  // The group is ended and forgotten under one hold of the lock, so Kill cannot signal a group
  // number that is no longer ours.
  win::EndGroup(group_);
  group_ = -1;
  ready_ = false;
  buffer_.clear();
}

void TWarmConverter::Kill() {
  std::lock_guard guard(lock_);
  // Only marks and signals. The sockets stay open for the converting thread, which sees the mark
  // in ReadLine and clears up through Reset.
  killed_ = true;
  if (group_ > 0)
    kill(-group_, SIGKILL);
}

void TWarmConverter::Shutdown() {
  pid_t group;
  {
    std::lock_guard guard(lock_);
    group = group_;
    // The helper sees the socket close and ends LibreOffice.
    if (connection_ >= 0)
      close(connection_);
    connection_ = -1;
  }
  int code = 0;
  const auto until = Clock::now() + std::chrono::seconds(3);
  // The helper gets up to three seconds to end by itself. The lock is not held meanwhile, so Kill
  // can cut the wait short.
  while (group > 0 && !win::GroupLeaderEnded(group, &code) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Reset();  // whatever is left of the group
}

TWarmConverter::Reply TWarmConverter::ReadLine(Clock::time_point deadline,
                                               const std::function<bool()>& stop,
                                               std::string* line) {
  for (;;) {
    // A complete line is taken before the stop and the deadline are looked at, so an answer
    // already received still counts. Bytes after the line end stay in buffer_ for the next call.
    const size_t end = buffer_.find('\n');
    if (end != std::string::npos) {
      *line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      return Reply::kLine;
    }
    if (killed_ || (stop && stop()))
      return Reply::kStopped;
    if (Clock::now() >= deadline)
      return Reply::kTimedOut;
    // Until the helper has connected, the listening socket is watched in place of the connection.
    // The 100 ms limit on poll is how long a stop or the deadline can go unnoticed.
    const int fd = connection_ >= 0 ? connection_ : listener_;
    pollfd watched{fd, POLLIN, 0};
    const int ready = poll(&watched, 1, 100);
    if (ready < 0 && errno != EINTR)
      return Reply::kEnded;
    if (ready <= 0) {
      // Without the helper nobody answers: a leader that ended ends the wait.
      int code = 0;
      pid_t group;
      {
        std::lock_guard guard(lock_);
        group = group_;
      }
      // Needed only before the connection exists; afterwards a helper that ends shows up as a
      // closed socket in recv.
      if (group > 0 && connection_ < 0 && win::GroupLeaderEnded(group, &code))
        return Reply::kEnded;
      continue;
    }
    if (connection_ < 0) {
      connection_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection_ < 0 && errno != EINTR && errno != EAGAIN)
        return Reply::kEnded;
      continue;
    }
    char chunk[4096];
    const ssize_t n = recv(connection_, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return Reply::kEnded;
    buffer_.append(chunk, static_cast<size_t>(n));
    if (buffer_.size() > 65536)
      return Reply::kEnded;  // no answer is this long
  }
}

ConvertResult TWarmConverter::Convert(const std::string& input,
                                      const std::string& pdf,
                                      Clock::time_point deadline,
                                      const std::function<bool()>& stop,
                                      std::string* reason) {
  {
    int code = 0;
    const pid_t group = Group();
    // A helper that died between documents, or was killed, is replaced.
    if (group > 0 && (killed_ || win::GroupLeaderEnded(group, &code)))
      Reset();
  }
  if (Group() < 0) {
    std::lock_guard guard(lock_);
    // After a failed start the recorded reason is given at once for a minute, so documents in that
    // time do not each wait for another failing start.
    if (Clock::now() < retry_after_) {
      *reason = start_failure_;
      return ConvertResult::kUnavailable;
    }
    if (!StartLocked(reason)) {
      start_failure_ = *reason;
      retry_after_ = Clock::now() + kStartRetry;
      return ConvertResult::kUnavailable;
    }
  }
  // Ends the helper after any broken exchange, since a late answer could otherwise be taken for
  // the next document's. Reply::kEnded and an unexpected line both become kUnavailable, with what
  // as the reason.
  auto ended = [&](Reply reply, const std::string& what) {
    // A helper killed on request is seen as one that ended: the request decides.
    if (killed_ || (stop && stop()))
      reply = Reply::kStopped;
    Reset();
    switch (reply) {
      case Reply::kTimedOut:
        *reason = "the document converter did not finish in time";
        return ConvertResult::kTimedOut;
      case Reply::kStopped:
        *reason = "the document converter was stopped";
        return ConvertResult::kStopped;
      default:
        *reason = what;
        return ConvertResult::kUnavailable;
    }
  };
  std::string line;
  if (!ready_) {
    const Reply reply = ReadLine(deadline, stop, &line);
    if (reply != Reply::kLine || line != "READY") {
      const std::string why = reply == Reply::kLine
                                  ? ReasonOf(line, "the converter did not start")
                                  : "the converter helper ended before it was ready";
      // Only a helper that answered wrongly or ended counts as a failed start. A time-out or a
      // stop says nothing about the next attempt, so it sets no pause.
      if (reply == Reply::kLine || reply == Reply::kEnded) {
        std::lock_guard guard(lock_);
        start_failure_ = why;
        retry_after_ = Clock::now() + kStartRetry;
      }
      return ended(reply, why);
    }
    ready_ = true;
  }
  std::error_code ec;
  // An old PDF of that name must go, because the caller takes the file's presence as proof of the
  // conversion.
  fs::remove(pdf, ec);
  // Tabs separate the three fields and a line end closes the request. FileUrl has encoded both
  // inside the paths, so a file name cannot break the line apart.
  if (!win::WriteAll(connection_, "CONVERT\t" + FileUrl(input) + "\t" + FileUrl(pdf) + "\n"))
    return ended(Reply::kEnded, "the converter was lost");
  const Reply reply = ReadLine(deadline, stop, &line);
  if (reply != Reply::kLine)
    return ended(reply, "the converter was lost during the conversion");
  // LOST means that the converter went away, not that the document is bad, so the result is
  // kUnavailable and the caller can convert another way.
  if (line.rfind("LOST", 0) == 0)
    return ended(Reply::kEnded, ReasonOf(line, "the converter was lost"));
  // Failed documents count too. The restart comes after the 200th answer has been read, and line
  // is a local copy, so the result below survives the Reset inside Shutdown.
  if (++conversions_ >= kConversionsPerStart)
    Shutdown();
  if (line == "OK")
    return ConvertResult::kDone;
  *reason = ReasonOf(line, "the document did not convert");
  return ConvertResult::kFailed;
}

}  // namespace office
