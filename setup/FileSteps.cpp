// The product file steps: staging into the driver directories, finding and deleting the
// product's files there, and the single-file copy and delete operations under them. Nothing is
// written or deleted outside the machine root.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "platform/win/Time.h"
#include "platform/win/WideText.h"
#include "setup/Installer.h"
#include "setup/OwnFolderSearchPath.h"

namespace fs = std::filesystem;

namespace {

// Why the last copy of this thread was refused for its content; empty when it was not.
thread_local std::string t_refused_content;

// Copies `source` to `target` through a temporary file in the target's folder, renamed over it
// at the end, so a failed copy leaves the old file. Programs keep their owner-execute bit;
// the copy is 0644 or 0755 whatever the umask, as the spooler loads nothing writable by others.
// An installed copy loads its libraries from its own folder only (`confine`).
bool CopyReplacing(const std::string& source, const std::string& target, bool confine) {
  t_refused_content.clear();
  int in = open(source.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    SetLastError(win::Win32FromErrno(errno));
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return false;
  }
  const mode_t mode = (st.st_mode & S_IXUSR) ? 0755 : 0644;
  std::string temp = target + ".tslXXXXXX";
  int out = mkostemp(temp.data(), O_CLOEXEC);
  if (out < 0) {
    const int error = errno;
    close(in);
    SetLastError(win::Win32FromErrno(error));
    return false;
  }
  char buffer[65536];
  ssize_t n;
  bool ok = true;
  while (ok && (n = read(in, buffer, sizeof(buffer))) != 0) {
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = write(out, buffer + done, static_cast<size_t>(n - done));
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  const int error = errno;
  close(in);
  if (ok && confine && !setup::ConfineSearchPathToOwnFolder(out, &t_refused_content))
    ok = false;
  ok = fchmod(out, mode) == 0 && ok;
  ok = close(out) == 0 && ok;
  if (!ok || rename(temp.c_str(), target.c_str()) != 0) {
    const int e = ok ? errno : error;
    unlink(temp.c_str());
    SetLastError(!t_refused_content.empty() ? ERROR_BAD_FORMAT : win::Win32FromErrno(e ? e : EIO));
    return false;
  }
  return true;
}

bool Readable(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  close(fd);
  return true;
}

// The first lines of the message for a product file that could not be copied.
std::string AbortedCopyText(const std::string& source, const std::string& target) {
  std::string text = "Error in InstallFile( eInstCopy, ";
  text += source;
  text += ", ";
  text += target;
  text += " );\nInstallation is aborted.";
  return text;
}

}  // namespace

namespace setup {

bool DeleteLater(const std::string& path) {
  if (path.empty())
    return false;
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return true;
  if (!InsideMachineRoot(path)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // A file in use can be deleted here at once: nothing is left for a restart.
  if (unlink(path.c_str()) == 0)
    return true;
  SetLastError(win::Win32FromErrno(errno));
  return false;
}

bool ChangeFileTime(const std::string& path, const FILETIME& time) {
  if (path.empty())
    return false;
  int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    ShowError("Error in ChangeFileTime(...) : CreateFile(" + path + " )");
    return false;
  }
  const uint64_t ticks = (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  const uint64_t unix_ticks = ticks - 116444736000000000ull;
  timespec times[2];
  times[0].tv_sec = static_cast<time_t>(unix_ticks / 10000000);
  times[0].tv_nsec = static_cast<long>((unix_ticks % 10000000) * 100);
  times[1] = times[0];
  futimens(fd, times);
  close(fd);
  return true;
}

bool InstallFileStep(InstallMode mode, const std::string& first, const std::string& second) {
  switch (mode) {
    case eInstMove: {
      struct stat st;
      if (stat(first.c_str(), &st) != 0 || second.empty() || !InsideMachineRoot(second) ||
          !InsideMachineRoot(first))
        return false;
      if (!DeleteLater(second))
        return false;
      if (rename(first.c_str(), second.c_str()) != 0)
        return false;
      return DeleteLater(first);
    }
    case eInstCopy:
      if (second.empty() || !InsideMachineRoot(second)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return false;
      }
      return CopyReplacing(first, second, true);
    case eInstDelete:
      return DeleteLater(first);
  }
  return false;
}

size_t ListFilesRecursive(std::vector<std::string>* out, const std::string& folder) {
  std::error_code ec;
  if (folder.empty() || !fs::is_directory(folder, ec))
    return 0;
  // Links are listed as files and never followed into other folders.
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_directory(ec))
      out->push_back(it->path().string());
  }
  return out->size();
}

bool CopyFileTo(const std::string& fileName,
                const std::string& pathInSource,
                const std::string& targetFolder) {
  // A name that could reach another folder is refused, and so is a target outside the root.
  if (!IsPlainFileName(fileName))
    return false;
  std::string source_path = NativeFolder(pathInSource);
  const size_t slash = source_path.rfind('/');
  const std::string source =
      (slash == std::string::npos ? std::string() : source_path.substr(0, slash + 1)) + fileName;
  const std::string target = WithSlash(targetFolder) + fileName;
  if (targetFolder.empty() || !InsideMachineRoot(target))
    return false;
  if (!Readable(source))
    return true;
  return CopyReplacing(source, target, false);
}

}  // namespace setup

bool CInstallPrinter::InstallFile(const std::string& sourceFolder, uint32_t p) {
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const std::string root = setup::WithSlash(sourceFolder);
  const InstallPlatform& platform = platforms[p];
  for (const std::string& name : productFiles) {
    std::string source = root;
    if (name == driverFile)
      source += platform.sourceFolder;
    source += name;
    const std::string target = platform.driverDirectory + name;
    if (!setup::InstallFileStep(eInstCopy, source, target) && p == nativePlatform) {
      std::string text = AbortedCopyText(source, target);
      struct stat st;
      text += "\n\n1. ";
      if (stat(source.c_str(), &st) != 0)
        text += "Source file not exist!";
      else
        text += std::string("Source file exist") + (access(source.c_str(), R_OK) == 0
                                                        ? " and is accessible for read."
                                                        : " but is not accessible for read!");
      text += "\n\n2. ";
      if (stat(target.c_str(), &st) != 0)
        text += "Destination file not exist.";
      else
        text += std::string("Destination file exist") +
                (access(target.c_str(), W_OK) == 0 ? " and is accessible for overwrite."
                                                   : " and is not accessible for overwrite!");
      // Whether the target could be written: asked without creating or truncating anything.
      int fd = open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
      const DWORD open_code = fd < 0 ? win::Win32FromErrno(errno) : ERROR_SUCCESS;
      if (fd >= 0)
        close(fd);
      text += "\n\n3. CreateFile (" + target + ") \n" + setup::SystemErrorText(open_code);
      if (!t_refused_content.empty())
        text += "\n\n4. The source file is refused: " + t_refused_content + ".";
      setup::ShowError(text);
      return false;
    }
    // Also after a failed copy for the other platform: the missing target is reported here.
    setup::ChangeFileTime(target, now);
  }
  for (const std::string& name : supportFiles) {
    const std::string source = root + name;
    const std::string target = platform.driverDirectory + name;
    if (!setup::InstallFileStep(eInstCopy, source, target) && p == nativePlatform) {
      setup::ShowError(AbortedCopyText(source, target));
      return false;
    }
    setup::ChangeFileTime(target, now);
  }
  return true;
}

size_t CInstallPrinter::FindProductFiles(uint32_t p, std::vector<std::string>* out) const {
  std::vector<std::string> listed;
  if (setup::ListFilesRecursive(&listed, platforms[p].driverDirectory) == 0)
    return 0;
  for (const std::string& path : listed) {
    const std::string name = win::FileNameOf(path);
    bool match = false;
    for (const auto* list : {&productFiles, &supportFiles, &obsoleteFiles})
      for (const std::string& listed_name : *list)
        match = match || (!listed_name.empty() && win::EqualsIgnoreCase(name, listed_name));
    // Leftover temporary files of earlier installations.
    if (!match && name.size() >= 6 && win::StartsWithIgnoreCase(name, "TSL") &&
        win::EndsWithIgnoreCase(name, "TMP"))
      match = true;
    if (match)
      out->push_back(path);
  }
  return out->size();
}

bool CInstallPrinter::RemoveFiles(uint32_t p) const {
  std::vector<std::string> found;
  FindProductFiles(p, &found);
  for (const std::string& path : found)
    setup::InstallFileStep(eInstDelete, path, {});
  return true;
}

void CInstallPrinter::DeleteStagedFiles(uint32_t p) const {
  const std::string& folder = platforms[p].driverDirectory;
  if (folder.empty())
    return;
  for (const auto* list : {&productFiles, &supportFiles, &obsoleteFiles})
    for (const std::string& name : *list)
      if (setup::InsideMachineRoot(folder + name))
        unlink((folder + name).c_str());
}
