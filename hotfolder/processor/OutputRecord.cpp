#include "hotfolder/processor/OutputRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sstream>

#include "platform/win/HexText.h"

namespace sg {

namespace {

// Far more than the outputs of the documents one processor has in flight at once.
constexpr off_t kMaxRecordBytes = 16 << 20;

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

bool ParseLine(const std::string& line, TMadeOutput* made) {
  std::istringstream words(line);
  std::string document, path, rest;
  if (!(words >> made->job_id >> made->device >> made->inode >> made->made_ns >> document >>
        path) ||
      (words >> rest))
    return false;
  return made->inode != 0 && FromField(document, &made->document) && FromField(path, &made->path) &&
         !made->path.empty() && made->path[0] == '/';
}

}  // namespace

std::string TOutputRecord::BesideJournal(const std::string& journal_file) {
  return (std::filesystem::path(journal_file).parent_path() / "outputs").string();
}

std::string TOutputRecord::Line(const TMadeOutput& made) {
  return std::to_string(made.job_id) + " " + std::to_string(made.device) + " " +
         std::to_string(made.inode) + " " + std::to_string(made.made_ns) + " " +
         Field(made.document) + " " + Field(made.path) + "\n";
}

bool TOutputRecord::Read(std::vector<TMadeOutput>* made, std::string* error) const {
  made->clear();
  const int fd = open(file_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return true;
    *error =
        "the record of the engine's outputs cannot be read: " + std::string(std::strerror(errno));
    return false;
  }
  struct stat st {};
  std::string text;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
            st.st_size <= kMaxRecordBytes;
  if (ok) {
    char chunk[65536];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0 &&
           text.size() <= static_cast<size_t>(kMaxRecordBytes))
      text.append(chunk, static_cast<size_t>(n));
    ok = n == 0;
  }
  close(fd);
  if (!ok) {
    *error = "the record of the engine's outputs cannot be read whole";
    return false;
  }
  size_t at = 0;
  for (size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    TMadeOutput one;
    if (ParseLine(text.substr(at, end - at), &one))
      made->push_back(std::move(one));
  }
  return true;
}

void TOutputRecord::Clear() const {
  const int fd = open(file_.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd >= 0)
    close(fd);
}

}  // namespace sg
