#include "hotfolder/processor/OutputProof.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "hotfolder/processor/OfficeServices.h"
#include "hotfolder/processor/OutputNameForms.h"
#include "platform/shell/NoFollow.h"

namespace sg {

namespace {

// File times come from a clock that may lag the wall clock by a tick.
constexpr int64_t kStampSlackNs = 1000000000;

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

int64_t Ns(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// A regular file opened without following a link and without blocking (a FIFO put in its
// place is never waited on); invalid when it is none.
win::UniqueFd OpenRegular(int folder, const std::string& name, struct stat* st) {
  win::UniqueFd fd(
      openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.Valid() || fstat(fd.Get(), st) != 0 || !S_ISREG(st->st_mode))
    return win::UniqueFd();
  return fd;
}

// Whether `rest` is ".<ext>" or "(<n>).<ext>" with an extension free of dots.
bool IsOutputTail(const std::string& rest) {
  size_t at = 0;
  if (!rest.empty() && rest[0] == '(') {
    const size_t close = rest.find(')');
    if (close == std::string::npos || close == 1)
      return false;
    for (size_t i = 1; i < close; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(rest[i])))
        return false;
    }
    at = close + 1;
  }
  return rest.size() > at + 1 && rest[at] == '.' &&
         rest.find_first_of(".()", at + 1) == std::string::npos;
}

}  // namespace

bool IsOutputName(const std::string& file, const std::string& input_name) {
  const std::filesystem::path input(input_name);
  for (const std::string& name : {input.filename().string(), input.stem().string()}) {
    for (const std::string& start : OutputNameForms(name)) {
      if (!start.empty() && file.size() > start.size() &&
          file.compare(0, start.size(), start) == 0 && IsOutputTail(file.substr(start.size())))
        return true;
    }
  }
  return false;
}

int PageCountOf(int fd, const std::string& name) {
  const std::string ext = Lower(std::filesystem::path(name).extension().string());
  if (ext == ".pdf") {
    // The library opens a path: the descriptor's own entry names the file it holds, whatever
    // its name in the folder holds by now.
    std::vector<office::PdfPageBox> pages;
    std::string error;
    return InspectPdfPages("/proc/self/fd/" + std::to_string(fd), &pages, &error)
               ? static_cast<int>(pages.size())
               : -1;
  }
  // Formats that hold one picture; TIFF and GIF may hold several and are not counted here.
  for (const char* single : {".png", ".jpg", ".jpeg", ".jpe", ".bmp", ".pcx"}) {
    if (ext == single)
      return 1;
  }
  return -1;
}

namespace {

// The names in the held output folder of the outputs made for the input named `name` (the
// file `identity` stands for) since `since_ns`: regular files only, sorted.
std::vector<std::string> OutputNames(int folder,
                                     const std::string& name,
                                     const TInputIdentity& identity,
                                     int64_t since_ns) {
  std::vector<std::string> names;
  const int listing = dup(folder);
  DIR* dir = listing >= 0 ? fdopendir(listing) : nullptr;
  if (!dir) {
    if (listing >= 0)
      close(listing);
    return names;
  }
  while (dirent* entry = readdir(dir)) {
    const std::string file = entry->d_name;
    struct stat st {};
    if (!IsOutputName(file, name) || fstatat(folder, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || Ns(st.st_mtim) < since_ns - kStampSlackNs)
      continue;
    // An output folder that is the input folder holds the input itself.
    if (identity.Known() && static_cast<uint64_t>(st.st_dev) == identity.device &&
        static_cast<uint64_t>(st.st_ino) == identity.inode)
      continue;
    names.push_back(file);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

int RestrictOutputs(const std::string& input,
                    const TInputIdentity& identity,
                    const std::string& output_folder,
                    int64_t since_ns,
                    const TInputAccess& access) {
  if (!access.Known() || since_ns <= 0 || output_folder.empty())
    return 0;
  win::UniqueFd folder = win::OpenFolderNoFollow(output_folder);
  if (!folder.Valid())
    return 0;
  const std::string name = std::filesystem::path(input).filename().string();
  int restricted = 0;
  for (const std::string& file : OutputNames(folder.Get(), name, identity, since_ns)) {
    struct stat st {};
    win::UniqueFd out = OpenRegular(folder.Get(), file, &st);
    // Only what this account made: a file another account put there is not ours to change.
    if (!out.Valid() || st.st_uid != geteuid())
      continue;
    // The mode first, so that the output is never open to more while it changes hands; a
    // change of owner clears only set-id bits. An account that may not give its files away
    // keeps the output, with the input's mode.
    if (fchmod(out.Get(), access.mode & 0666) != 0)
      continue;
    if (access.owner != st.st_uid || access.group != st.st_gid)
      (void)!fchown(out.Get(), access.owner, access.group);
    ++restricted;
  }
  return restricted;
}

TOutputProof ProveOutputs(const std::string& input,
                          const TInputIdentity& identity,
                          const std::string& output_folder,
                          int64_t since_ns) {
  TOutputProof proof;
  if (output_folder.empty())
    return proof;
  const std::string name = std::filesystem::path(input).filename().string();
  win::UniqueFd folder = win::OpenFolderNoFollow(output_folder);
  if (!folder.Valid()) {
    // Only a folder that is not there proves that no output was made: one that cannot be
    // opened now (swapped for a link, say) may hold a whole output, which printing again
    // would duplicate.
    if (errno != ENOENT) {
      proof.verdict = TOutputProof::Verdict::kUnproven;
      proof.folder_unreachable = true;
      proof.reason =
          "the output folder \"" + output_folder + "\" cannot be opened: " + std::strerror(errno);
    }
    return proof;
  }
  const std::vector<std::string> names = OutputNames(folder.Get(), name, identity, since_ns);
  if (names.empty())
    return proof;
  std::string folder_path = output_folder;
  if (folder_path.back() != '/')
    folder_path += '/';
  for (const std::string& file : names)
    proof.outputs.push_back(folder_path + file);

  auto unproven = [&](std::string reason) {
    proof.verdict = TOutputProof::Verdict::kUnproven;
    proof.reason = std::move(reason);
    return proof;
  };
  std::string input_name;
  win::UniqueFd input_folder = win::OpenParentNoFollow(input, &input_name);
  struct stat st {};
  win::UniqueFd in =
      input_folder.Valid() ? OpenRegular(input_folder.Get(), input_name, &st) : win::UniqueFd();
  if (!in.Valid() || (identity.Known() ? !identity.Matches(st) : st.st_nlink != 1))
    return unproven("the input can no longer be read as it was taken");
  // -1 for kinds not counted here (TIFF, GIF, office documents): then outputs that are whole
  // documents, each with pages of its own, stand for it.
  const int want = PageCountOf(in.Get(), name);
  int have = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    win::UniqueFd out = OpenRegular(folder.Get(), names[i], &st);
    const int pages = out.Valid() ? PageCountOf(out.Get(), names[i]) : -1;
    if (pages < 0)
      return unproven("the pages of the output \"" + proof.outputs[i] + "\" cannot be counted");
    have += pages;
  }
  if (want < 0 && have == 0)
    return unproven("the outputs hold no page");
  if (want < 0 || have == want) {
    proof.verdict = TOutputProof::Verdict::kComplete;
  } else {
    proof.verdict = TOutputProof::Verdict::kIncomplete;
    proof.reason = "the output \"" + proof.outputs.front() + "\" does not hold the input's pages";
  }
  return proof;
}

}  // namespace sg
