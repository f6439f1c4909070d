/*
 * Keeps a tab-separated log of what happened to each document, one letter per event: T taken, P
 * printed, J job known, D output done, F finished. Open replays the lines into entries keyed by
 * path, drops the finished ones, writes the rest to a fresh file and leaves fd_ open for
 * appending. The event methods then build one line each and pass it to Append, which writes under
 * mutex_ and does nothing while no journal is open. The path is the last field of each line form.
 */
#include "hotfolder/processor/journal/DocJournal.h"

#include "platform/outputs/OutputRecord.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>

#include "platform/win/Descriptor.h"

namespace sg {

namespace {

// Keeps empty fields, so n tabs always give n + 1 fields and the field count can tell the line
// forms apart. Tabs inside a value arrive escaped and do not split it.
std::vector<std::string> SplitTabs(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? tab : tab - start));
    if (tab == std::string::npos)
      return fields;
    start = tab + 1;
  }
}

// Takes plain decimal digits only: a sign, a space or an empty field fails, and *out is left as it
// was. The writers therefore must not put a negative number on a line.
bool ParseNumber(const std::string& text, uint64_t* out) {
  if (text.empty() || text.size() > 20)
    return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  *out = value;
  return true;
}

}  // namespace

TDocJournal::~TDocJournal() {
  Close();
}

std::string TDocJournal::DefaultFile() {
  return outputs::AccountStateFolder() + "/journal";
}

// Covers just the characters that would break the line format, plus the backslash itself so that
// Unescape can reverse it. Other bytes pass unchanged, so a path need not be valid UTF-8.
std::string TDocJournal::Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// The inverse of Escape. An unknown escape or a lone backslash at the end fails, and *out then
// holds only the part decoded so far.
bool TDocJournal::Unescape(const std::string& text, std::string* out) {
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *out += text[i];
      continue;
    }
    if (++i >= text.size())
      return false;
    switch (text[i]) {
      case '\\':
        *out += '\\';
        break;
      case 't':
        *out += '\t';
        break;
      case 'n':
        *out += '\n';
        break;
      case 'r':
        *out += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

bool TDocJournal::Open(const std::string& file,
                       std::vector<Entry>* unfinished,
                       std::string* error) {
  Close();
  unfinished->clear();
  std::error_code ec;
  const std::filesystem::path folder = std::filesystem::path(file).parent_path();
  std::filesystem::create_directories(folder, ec);
  chmod(folder.c_str(), 0700);

  // Later lines win; a torn last line (a crash while appending) is dropped.
  std::map<std::string, Entry> open_entries;
  // Paths in the order they were first taken, since the map would sort them. A path stays here
  // after its F line and may be listed twice.
  std::vector<std::string> order;
  {
    int in = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in >= 0) {
      struct stat st {};
      // Only a regular file of our own account, of a size a journal can have, is read.
      if (fstat(in, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
          st.st_size < (64 << 20)) {
        std::string text(static_cast<size_t>(st.st_size), '\0');
        ssize_t n = read(in, text.data(), text.size());
        text.resize(n > 0 ? static_cast<size_t>(n) : 0);
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
          // getline reaches the end of the text only when the last line has no line feed; a
          // complete last line leaves eof unset until the next call.
          if (lines.eof())
            break;  // no line feed: torn
          std::vector<std::string> f = SplitTabs(line);
          std::string path;
          if (f.size() < 2 || !Unescape(f.back(), &path))
            continue;
          // The three forms of a T line: 6 fields hold device, inode, delete flag, processed
          // folder and path; 8 add the output folder and the time taken before the path; 10 add
          // the size and modification time as well.
          if (f[0] == "T" && (f.size() == 6 || f.size() == 8 || f.size() == 10)) {
            Entry e;
            e.path = path;
            uint64_t taken = 0, size = 0, mtime = 0;
            if (!ParseNumber(f[1], &e.identity.device) || !ParseNumber(f[2], &e.identity.inode) ||
                !Unescape(f[4], &e.processed_folder) ||
                (f.size() >= 8 &&
                 (!Unescape(f[5], &e.output_folder) || !ParseNumber(f[6], &taken))) ||
                (f.size() == 10 && (!ParseNumber(f[7], &size) || !ParseNumber(f[8], &mtime))))
              continue;
            // Lines of the shorter forms name the file by device and inode alone.
            if (f.size() == 10) {
              e.identity.size = static_cast<int64_t>(size);
              e.identity.mtime_ns = static_cast<int64_t>(mtime);
            }
            e.taken_ns = static_cast<int64_t>(taken);
            e.delete_input = f[3] == "1";
            if (!open_entries.count(path))
              order.push_back(path);
            // A later T line replaces the whole entry, so the printed, job and output marks of an
            // earlier round with the same path are gone too.
            open_entries[path] = e;
          } else if (f[0] == "P" && f.size() == 2) {
            // P, J and D lines only mark an entry that a T line has opened; for an unknown or
            // finished path they are ignored.
            auto it = open_entries.find(path);
            if (it != open_entries.end())
              it->second.printed = true;
          } else if (f[0] == "J" && f.size() == 3) {
            auto it = open_entries.find(path);
            uint64_t job = 0;
            // The upper bound keeps the cast from turning a huge number into a negative id, which
            // would read as unknown.
            if (it != open_entries.end() && ParseNumber(f[1], &job) &&
                job <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
              it->second.job_id = static_cast<int64_t>(job);
          } else if (f[0] == "D" && f.size() == 2) {
            auto it = open_entries.find(path);
            if (it != open_entries.end())
              it->second.output_done = true;
          } else if (f[0] == "F" && f.size() == 2) {
            open_entries.erase(path);
          }
        }
      }
      close(in);
    }
  }
  std::string kept;
  for (const std::string& path : order) {
    auto it = open_entries.find(path);
    if (it == open_entries.end())
      continue;
    unfinished->push_back(it->second);
    const Entry& e = it->second;
    kept += TakenLine(e);
    if (e.printed)
      kept += "P\t" + Escape(e.path) + "\n";
    if (e.job_id >= 0)
      kept += JobLine(e.path, e.job_id);
    if (e.output_done)
      kept += "D\t" + Escape(e.path) + "\n";
    // Erasing stops a path from being kept twice. With T, F, T for the same path, `order` lists it
    // two times: the first pass writes the entry, the second finds nothing and goes on.
    open_entries.erase(it);
  }
  // The fresh file replaces the old one whole.
  const std::string fresh = file + ".new";
  // Written and synced under another name before the rename, so a crash at any point leaves either
  // the old journal or the complete new one under the real name. O_TRUNC clears what an
  // interrupted start left behind.
  int out = open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0 || !win::WriteAll(out, kept) || fsync(out) != 0 ||
      rename(fresh.c_str(), file.c_str()) != 0) {
    *error = "cannot write the journal " + file + ": " + std::strerror(errno);
    if (out >= 0)
      close(out);
    unlink(fresh.c_str());
    return false;
  }
  close(out);
  // The rename itself lives in the folder, so the folder is synced too. This is best effort: a
  // failure here does not fail Open.
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    fsync(dir);
    close(dir);
  }
  // Opened again by its real name, without O_CREAT because the rename has just put it there.
  // O_APPEND puts each new line after the kept ones.
  fd_ = open(file.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
  if (fd_ < 0) {
    *error = "cannot open the journal " + file + ": " + std::strerror(errno);
    return false;
  }
  file_ = file;
  return true;
}

void TDocJournal::Close() {
  // The lock makes Close wait for a line being written, so the descriptor is not closed in the
  // middle of an Append.
  std::lock_guard lock(mutex_);
  if (fd_ >= 0)
    close(fd_);
  fd_ = -1;
}

void TDocJournal::Append(const std::string& line) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0)
    return;
  // The sync is done before returning, so that a line written whole is on disk before the caller
  // takes its next step.
  if (win::WriteAll(fd_, line))
    fdatasync(fd_);
}

// Writes the 10-field form, or the 8-field form when the size is unknown (-1), which Open reads
// back as unknown again. Negative times become 0 because ParseNumber would refuse the sign and
// Open would skip the line. Device 5, inode 9, input kept, folders /p and /o, taken 100, size 20,
// mtime 30 and path /in/a give the fields T, 5, 9, 0, /p, /o, 100, 20, 30, /in/a.
std::string TDocJournal::TakenLine(const Entry& e) {
  return "T\t" + std::to_string(e.identity.device) + "\t" + std::to_string(e.identity.inode) +
         "\t" + (e.delete_input ? "1" : "0") + "\t" + Escape(e.processed_folder) + "\t" +
         Escape(e.output_folder) + "\t" + std::to_string(std::max<int64_t>(e.taken_ns, 0)) + "\t" +
         (e.identity.size < 0
              ? std::string()
              : std::to_string(e.identity.size) + "\t" +
                    std::to_string(std::max<int64_t>(e.identity.mtime_ns, 0)) + "\t") +
         Escape(e.path) + "\n";
}

void TDocJournal::Taken(const Entry& e) {
  Append(TakenLine(e));
}

void TDocJournal::Printed(const std::string& path) {
  Append("P\t" + Escape(path) + "\n");
}

std::string TDocJournal::JobLine(const std::string& path, int64_t job_id) {
  return "J\t" + std::to_string(job_id) + "\t" + Escape(path) + "\n";
}

void TDocJournal::JobKnown(const std::string& path, int64_t job_id) {
  // A negative id means unknown; leaving the line out keeps the entry at its default of -1.
  if (job_id >= 0)
    Append(JobLine(path, job_id));
}

void TDocJournal::OutputDone(const std::string& path) {
  Append("D\t" + Escape(path) + "\n");
}

void TDocJournal::Finished(const std::string& path) {
  Append("F\t" + Escape(path) + "\n");
}

}  // namespace sg
