#include "engine/naming/OutputName.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/naming/OutputFolder.h"
#include "platform/shell/Files.h"
#include "platform/shell/NoFollow.h"
#include "platform/win/CodePage.h"
#include "platform/win/Handle.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"

namespace engine {
namespace {

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

bool Exists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::atomic<bool> g_owner_only{false};

// A part is held by an exclusive lock on one byte far beyond any data, which the file-sharing
// markers do not use; it vanishes with the descriptor, and so with a killed engine.
constexpr off_t kHoldByte = (off_t{1} << 62) + 4096;

bool Hold(int fd) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kHoldByte;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Takes a link planted at a part's name out of the way, as overwriting an output replaces a
// link at its final name: no job's part is ever a link. The name is first moved aside, so that
// a part a job linked there meanwhile is put back, never deleted. True when the name is free.
bool RemovePlantedLink(const OutputFolder& folder, const std::string& part) {
  static std::atomic<unsigned> serial{0};
  const std::string aside =
      part + ".link." + std::to_string(getpid()) + "." + std::to_string(++serial);
  if (!folder.Rename(part, aside)) {
    return errno == ENOENT;
  }
  struct stat st {};
  if (folder.Stat(aside, &st) && S_ISLNK(st.st_mode)) {
    return folder.Remove(aside) || errno == ENOENT;
  }
  folder.RenameNoReplace(aside, part);
  return false;
}

// Deletes a part that no job holds (its engine was killed), or a link planted at its name.
// False when a running job holds it or something else than a file has the name.
bool RemoveStalePart(const OutputFolder& folder, const std::string& part) {
  const int fd = folder.OpenEntry(part, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ELOOP) {
      return RemovePlantedLink(folder, part);
    }
    return errno == ENOENT;  // gone meanwhile
  }
  struct stat st {};
  const bool removed = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && Hold(fd) &&
                       folder.Names(part, fd) && folder.Remove(part);
  close(fd);
  return removed;
}

// Creates the part and holds it, taking over a stale one. The part is made and held under a
// name of its own first and then linked to its name, so that no other job ever finds it
// unheld. -1 with *error ERROR_FILE_EXISTS when a running job holds it, or the error that kept
// it from being made.
int TakePart(const OutputFolder& folder,
             const std::string& part,
             std::optional<uint32_t> creation_mask,
             DWORD* error) {
  static std::atomic<unsigned> serial{0};
  const std::string own = part + "." + std::to_string(getpid()) + "." + std::to_string(++serial);
  const mode_t mode = OutputsOwnerOnly() ? 0600 : 0666;
  const int fd = folder.OpenEntry(own, O_RDWR | O_CREAT | O_EXCL, mode);
  if (fd < 0) {
    *error = win::Win32FromErrno(errno);
    return -1;
  }
  // The job's mask replaces this process's umask, which came from whoever started the engine.
  if (creation_mask && fchmod(fd, mode & ~static_cast<mode_t>(*creation_mask)) != 0) {
    *error = win::Win32FromErrno(errno);
    if (folder.Names(own, fd)) {
      folder.Remove(own);
    }
    close(fd);
    return -1;
  }
  *error = Hold(fd) ? ERROR_FILE_EXISTS : win::Win32FromErrno(errno);
  for (int attempt = 0; attempt < 2 && *error == ERROR_FILE_EXISTS; ++attempt) {
    if (folder.LinkAs(fd, part)) {
      *error = 0;
    } else if (errno != EEXIST) {
      *error = win::Win32FromErrno(errno);
    } else if (!RemoveStalePart(folder, part)) {
      break;
    }
  }
  if (folder.Names(own, fd)) {
    folder.Remove(own);
  }
  if (*error != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Copies the bytes of the existing output `name` into the held part, which is empty (the job
// appends to it); 0 or the error. A link there is not followed, and only a file with that one
// name is read: a second name may be a hard link the folder's owner made to a file they may
// not read, whose bytes would then come out in their output.
DWORD CopyInto(const OutputFolder& folder, const std::string& name, int to) {
  const win::UniqueFd source(folder.OpenEntry(name, O_RDONLY | O_NONBLOCK));
  if (!source.Valid()) {
    return win::Win32FromErrno(errno);
  }
  struct stat st {};
  if (fstat(source.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
    return ERROR_ACCESS_DENIED;
  }
  off_t copied = 0;
  return win::CopyFileData(source.Get(), to, &copied) ? 0 : win::Win32FromErrno(errno);
}

// The native name of an output inside its folder.
std::string EntryOf(const std::u16string& path) {
  return win::FileNameOf(std::string_view(win::NativePath(path)));
}

}  // namespace

bool CreateFolderPath(const std::u16string& path, bool probe, std::u16string* deepest) {
  size_t slash = path.size();
  while (slash > 0 && !IsSeparator(path[slash - 1])) {
    --slash;
  }
  if (slash == 0) {
    return false;
  }
  std::u16string folder = path.substr(0, slash - 1);
  size_t i = folder.size();
  while (i > 0 && !Exists(folder.substr(0, i))) {
    while (i > 0 && IsSeparator(folder[i - 1])) {
      --i;
    }
    while (i > 0 && !IsSeparator(folder[i - 1])) {
      --i;
    }
    if (i == 0) {
      return false;
    }
    --i;  // the separator itself is not part of the folder
    if (i == 0) {
      return false;
    }
  }
  if (i == 0) {
    return false;
  }
  if (probe) {
    if (deepest != nullptr) {
      *deepest = folder.substr(0, i);
    }
    return true;
  }
  if (i == folder.size()) {
    return true;
  }
  // The missing levels are made from the folder above each, held: a folder on the way that
  // is swapped for a link meanwhile makes the creation fail rather than lead elsewhere.
  if (!win::MakeFolderNoFollow(win::NativePath(folder), 0777).Valid()) {
    SetLastError(win::Win32FromErrno(errno));
    return false;
  }
  return true;
}

void UseNativeSeparators(std::u16string* path) {
  if (path->find(u'/') == std::u16string::npos)
    return;
  for (char16_t& c : *path) {
    if (c == u'\\')
      c = u'/';
  }
}

bool ReplaceReservedCharacters(std::u16string* path) {
  static constexpr std::u16string_view kReserved = u"<>:\"|?*\u00AE\u00A9\u2122";
  bool replaced = false;
  for (size_t i = 2; i < path->size(); ++i) {
    if (kReserved.find((*path)[i]) != std::u16string_view::npos) {
      (*path)[i] = u'_';
      replaced = true;
    }
  }
  return replaced;
}

void KeepOutputsOwnerOnly(bool keep) {
  g_owner_only = keep;
}

bool OutputsOwnerOnly() {
  return g_owner_only;
}

std::u16string PartNameOf(const std::u16string& path) {
  size_t name_start = path.size();
  while (name_start > 0 && !IsSeparator(path[name_start - 1])) {
    --name_start;
  }
  return path.substr(0, name_start) + u"." + path.substr(name_start) + u".part";
}

OutputPart::OutputPart(std::shared_ptr<const OutputFolder> folder,
                       std::u16string final_name,
                       std::u16string part_name,
                       int hold)
    : folder_(std::move(folder)),
      final_(std::move(final_name)),
      part_(std::move(part_name)),
      final_entry_(EntryOf(final_)),
      part_entry_(EntryOf(part_)),
      write_path_(win::Utf8ToUtf16(OutputFolder::PathOf(hold))),
      hold_(hold) {}

OutputPart::~OutputPart() {
  Discard();
}

void OutputPart::Discard() {
  if (hold_ < 0) {
    return;
  }
  // Held: no other job can have taken the name while this one lived; the folder's owner could
  // have put something else there, which is not this job's to delete.
  if (folder_->Names(part_entry_, hold_)) {
    folder_->Remove(part_entry_);
  }
  close(hold_);
  hold_ = -1;
}

DWORD OutputPart::Commit() {
  if (hold_ < 0) {
    return ERROR_INVALID_HANDLE;
  }
  // The pages were saved through descriptors of their own; syncing the held one makes the
  // file's data durable all the same.
  if (fsync(hold_) != 0) {
    return win::Win32FromErrno(errno);
  }
  // Only the part this job wrote takes the final name.
  if (!folder_->Names(part_entry_, hold_)) {
    return ERROR_FILE_NOT_FOUND;
  }
  if (!folder_->Rename(part_entry_, final_entry_)) {
    return win::Win32FromErrno(errno);
  }
  // A rename is durable once the folder that holds the name is synced.
  folder_->Sync();
  struct stat st {};
  if (fstat(hold_, &st) == 0) {
    device_ = static_cast<uint64_t>(st.st_dev);
    inode_ = static_cast<uint64_t>(st.st_ino);
  }
  close(hold_);
  hold_ = -1;
  return 0;
}

ProbeResult ReserveOutputName(const std::u16string& path,
                              bool overwrite,
                              bool append,
                              std::optional<uint32_t> creation_mask) {
  ProbeResult result;
  size_t name_start = path.size();
  while (name_start > 0 && !IsSeparator(path[name_start - 1])) {
    --name_start;
  }
  size_t dot = path.rfind(u'.');
  std::u16string base = path, extension;
  bool has_dot = dot != std::u16string::npos && dot >= name_start;
  if (has_dot) {
    base = path.substr(0, dot);
    extension = path.substr(dot + 1);
  }
  result.name = path;
  auto folder = std::make_shared<OutputFolder>();
  std::string entry;
  result.error = folder->OpenParentOf(win::NativePath(path), &entry);
  if (result.error != 0) {
    return result;
  }
  // The counter is bounded so that a folder full of numbered files cannot hold the job forever.
  for (unsigned counter = 1; counter < 100000;) {
    const std::u16string part = PartNameOf(result.name);
    entry = EntryOf(result.name);
    DWORD error = 0;
    const int hold = TakePart(*folder, EntryOf(part), creation_mask, &error);
    if (hold < 0 && error != ERROR_FILE_EXISTS) {
      result.error = error;
      return result;
    }
    if (hold >= 0) {
      // The part is ours: the name is free unless something already holds it.
      struct stat st {};
      const bool exists = folder->Stat(entry, &st);
      if (!exists && errno != ENOENT) {
        error = win::Win32FromErrno(errno);
      } else if (exists && (overwrite || append)) {
        // A folder is never replaced nor appended to, nor is a read-only file. A link is
        // never followed: overwriting replaces the link itself, appending refuses it.
        if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && !folder->MayWrite(entry))) {
          error = ERROR_ACCESS_DENIED;
        }
      }
      if (error == 0 && (!exists || overwrite || append)) {
        result.append = exists && append;
        error = result.append ? CopyInto(*folder, entry, hold) : 0;
        if (error == 0) {
          result.part.reset(new OutputPart(folder, result.name, part, hold));
          return result;
        }
      }
      if (folder->Names(EntryOf(part), hold)) {
        folder->Remove(EntryOf(part));
      }
      close(hold);
      if (error != 0) {
        result.error = error;
        return result;
      }
    }
    // A running job writes this name, or a file holds it: the next number.
    std::u16string number = win::Utf8ToUtf16(std::to_string(counter++));
    result.name = base;
    result.name.append(u"(").append(number).append(u")");
    if (has_dot)
      result.name.append(u".").append(extension);
  }
  result.error = ERROR_FILE_EXISTS;
  return result;
}

}  // namespace engine
