// The folder an output is written into, opened once without following a symbolic link and
// then held. Every name inside it is looked at, created, linked, renamed, removed and synced
// relative to the held descriptor, never by path again: the folder may belong to another
// account, which can swap it for a link to someone else's folder at any moment, and what the
// engine writes must land in the folder it opened.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

#include "platform/shell/NoFollow.h"
#include "platform/win/Types.h"

namespace engine {

class OutputFolder {
 public:
  // Opens the folder that holds the last component of the native `path` and gives that
  // component in *name. 0 or the system error (ERROR_BAD_PATHNAME when a folder on the way
  // is a link).
  DWORD OpenParentOf(const std::string& path, std::string* name);

  // The entry itself, a link not followed; false with errno set.
  bool Stat(const std::string& name, struct stat* st) const;
  // Opens an entry; a link at the name is refused (ELOOP), never followed. -1 with errno set.
  int OpenEntry(const std::string& name, int flags, mode_t mode = 0) const;
  // Whether the job may write the regular file `name`: it is not read-only and the job's
  // account has the right to write it.
  bool MayWrite(const std::string& name) const;
  // Whether `name` still names the file open as `fd`.
  bool Names(const std::string& name, int fd) const;
  // Gives the file open as `fd` the new name `name` (an existing name is not replaced); false
  // with errno set.
  bool LinkAs(int fd, const std::string& name) const;
  bool Rename(const std::string& from, const std::string& to) const;
  // As Rename, but an existing `to` is not replaced (EEXIST).
  bool RenameNoReplace(const std::string& from, const std::string& to) const;
  bool Remove(const std::string& name) const;
  // Makes the folder's names durable; false with errno set. A folder that may only be
  // searched cannot be synced: true without.
  bool Sync() const;

  // A path that reaches the file open as `fd` itself, whatever becomes of its names, for code
  // that can open files only by path.
  static std::string PathOf(int fd);

 private:
  win::UniqueFd fd_;
};

}  // namespace engine
