#include "platform/outputs/OutputRecord.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/shell/NoFollow.h"
#include "platform/win/Descriptor.h"
#include "platform/win/HexText.h"

namespace outputs {

namespace {

// Hex of the bytes, "-" for none: a field never empty, never holding a blank or a line feed.
std::string Field(const std::string& bytes) {
  return bytes.empty() ? "-" : win::HexOf(bytes);
}

bool FromField(const std::string& text, std::string* bytes) {
  if (text == "-") {
    bytes->clear();
    return true;
  }
  return win::BytesOfHex(text, bytes);
}

// The record open for `flags` and locked as `lock`; invalid with errno set when it is none, or
// is not this account's regular file (another account's file or link is never written or
// trusted).
win::UniqueFd OpenLocked(const std::string& file, int flags, int lock) {
  win::UniqueFd fd(open(file.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!fd.Valid())
    return fd;
  if (fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid()) {
    errno = EPERM;
    return win::UniqueFd();
  }
  while (flock(fd.Get(), lock) != 0) {
    if (errno != EINTR)
      return win::UniqueFd();
  }
  return fd;
}

// Whether the open file is still the one `file` names.
bool IsStillNamed(int fd, const std::string& file) {
  struct stat held {
  }, named{};
  return fstat(fd, &held) == 0 && lstat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
         held.st_ino == named.st_ino;
}

std::string ErrorText(const char* what) {
  return std::string("the record of the engine's outputs cannot be ") + what + ": " +
         std::strerror(errno);
}

// Reads the open record a piece at a time and gives each line that reads to `sink`; false on
// a read error.
bool ReadLines(int fd, const std::function<void(MadeOutput&&)>& sink) {
  std::string pending;
  char chunk[65536];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      return true;
    pending.append(chunk, static_cast<size_t>(n));
    size_t at = 0;
    for (size_t end; (end = pending.find('\n', at)) != std::string::npos; at = end + 1) {
      MadeOutput one;
      if (ParseRecordLine(std::string_view(pending).substr(at, end - at), &one))
        sink(std::move(one));
    }
    pending.erase(0, at);
    // No line is this long: a piece without a line end is dropped, not gathered for ever.
    if (pending.size() > (1u << 20))
      pending.clear();
  }
}

}  // namespace

std::string AccountStateFolder() {
  std::string home;
  if (const char* env = std::getenv("HOME"); env && *env == '/')
    home = env;
  else if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir)
    home = pw->pw_dir;
  else
    home = "/tmp";
  return home + "/.local/state/sluicegate";
}

std::string AccountRecordFile() {
  return AccountStateFolder() + "/outputs";
}

std::string RecordLine(const MadeOutput& made) {
  return std::to_string(made.job_id) + " " + std::to_string(made.device) + " " +
         std::to_string(made.inode) + " " + std::to_string(made.made_ns) + " " +
         Field(made.document) + " " + Field(made.path) + "\n";
}

bool ParseRecordLine(std::string_view line, MadeOutput* made) {
  std::istringstream words{std::string(line)};
  std::string document, path, rest;
  if (!(words >> made->job_id >> made->device >> made->inode >> made->made_ns >> document >>
        path) ||
      (words >> rest))
    return false;
  return made->inode != 0 && FromField(document, &made->document) && FromField(path, &made->path) &&
         !made->path.empty() && made->path[0] == '/';
}

bool CreateRecord(const std::string& file) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(file).parent_path(), ec);
  return OpenLocked(file, O_WRONLY | O_APPEND | O_CREAT, LOCK_SH).Valid();
}

bool AppendRecord(const std::string& file, const MadeOutput& made, bool create) {
  if (file.empty())
    return false;
  for (int attempt = 0; attempt < 100; ++attempt) {
    win::UniqueFd fd = OpenLocked(file, O_WRONLY | O_APPEND | (create ? O_CREAT : 0), LOCK_EX);
    if (!fd.Valid())
      return false;
    // A prune may have put a new file in its place while this one waited for the lock.
    if (!IsStillNamed(fd.Get(), file))
      continue;
    // One write of a whole line, synced, so that a restart after a crash still finds it.
    return win::WriteAll(fd.Get(), RecordLine(made)) && fdatasync(fd.Get()) == 0;
  }
  return false;
}

bool ReadRecord(const std::string& file, std::vector<MadeOutput>* made, std::string* error) {
  made->clear();
  win::UniqueFd fd = OpenLocked(file, O_RDONLY, LOCK_SH);
  if (!fd.Valid()) {
    if (errno == ENOENT)
      return true;
    *error = ErrorText("read");
    return false;
  }
  if (!ReadLines(fd.Get(), [&](MadeOutput&& one) { made->push_back(std::move(one)); })) {
    made->clear();
    *error = ErrorText("read whole");
    return false;
  }
  return true;
}

bool PruneRecord(const std::string& file,
                 const std::function<bool(const MadeOutput&)>& keep,
                 std::string* error) {
  win::UniqueFd fd = OpenLocked(file, O_RDWR, LOCK_EX);
  if (!fd.Valid()) {
    if (errno == ENOENT)
      return true;
    *error = ErrorText("opened to prune it");
    return false;
  }
  std::string kept;
  bool dropped = false;
  if (!ReadLines(fd.Get(), [&](MadeOutput&& one) {
        if (keep(one))
          kept += RecordLine(one);
        else
          dropped = true;
      })) {
    *error = ErrorText("read whole");
    return false;
  }
  if (!dropped)
    return true;
  // The lines kept go to a new file that takes the record's name, while the lock is held: an
  // engine waiting for the lock finds the name moved on and appends to the new file, and a
  // crash leaves either file whole.
  const std::string fresh = file + ".new";
  win::UniqueFd out(
      open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.Valid() || !win::WriteAll(out.Get(), kept) || fdatasync(out.Get()) != 0 ||
      rename(fresh.c_str(), file.c_str()) != 0) {
    *error = ErrorText("pruned");
    unlink(fresh.c_str());
    return false;
  }
  return true;
}

}  // namespace outputs
