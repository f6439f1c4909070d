// Cached readings of the files and account entries that every token and SID is built from.
// A process scan builds a token per process; without these each one re-read the passwd
// database, the machine id and the computer-name file.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace win::internal {

// The first line of a file without its trailing blanks ("" when the file is missing). The
// reading is kept while the file's identity, size and times stay the same.
std::string CachedFirstLine(const std::string& path);
// The same, read afresh every time (files that change with every process, like its session).
std::string ReadFirstLine(const std::string& path);

// A passwd entry by uid or by name, through getpwuid_r / getpwnam_r. Answers are kept while
// /etc/passwd is unchanged and for at most two seconds, since other NSS sources give no sign
// of change.
struct PasswdEntry {
  std::string name;
  gid_t gid = 0;
};
std::optional<PasswdEntry> CachedPasswdByUid(uid_t uid);
std::optional<uid_t> CachedPasswdUidByName(const std::string& name);

}  // namespace win::internal
