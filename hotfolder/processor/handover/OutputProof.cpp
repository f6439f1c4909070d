#include "hotfolder/processor/handover/OutputProof.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "hotfolder/processor/handover/OutputNameForms.h"
#include "hotfolder/processor/handover/PdfPages.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/formats/ImageData.h"
#include "imaging/formats/ImageFunctions.h"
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

int OutputPageCountOf(int fd, const std::string& name) {
  const std::string ext = Lower(std::filesystem::path(name).extension().string());
  if (ext != ".tif" && ext != ".tiff")
    return PageCountOf(fd, name);
  // The engine writes a directory for each page it printed.
  glib::ImageDataExchange data;
  gen::basic_string<char> detail;
  data.errorText = &detail;
  glib::ImageInfo* info = nullptr;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  const glib::ERetcode rc = glib::ERetcode::FromValue(GetTIFFileInfo(path.c_str(), &data, &info));
  const std::unique_ptr<glib::ImageInfo> owned(info);
  const int pages = rc.ok() && info != nullptr ? static_cast<int>(info->pageCount) : -1;
  return pages > 0 ? pages : -1;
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

namespace {

// A folder's path as the records' parents compare with it.
std::string FolderKey(const std::string& folder) {
  std::string key = std::filesystem::path(folder).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/')
    key.pop_back();
  return key;
}

std::string FileOf(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

// The outputs the record names for the claim, the last of each name (an output made again under
// its name replaced the one before), sorted by path; false with the reason when the outputs of
// more than one job could be the input's.
bool ClaimedOutputs(const TOutputClaim& claim,
                    const std::vector<TMadeOutput>& made,
                    std::vector<TMadeOutput>* claimed,
                    std::string* reason) {
  const std::string name = FileOf(claim.input);
  const std::string folder = FolderKey(claim.output_folder);
  std::vector<const TMadeOutput*> candidates;
  std::set<int64_t> jobs;
  for (const TMadeOutput& m : made) {
    if (FolderKey(std::filesystem::path(m.path).parent_path().string()) != folder ||
        !IsOutputName(FileOf(m.path), name) || m.made_ns < claim.since_ns - kStampSlackNs ||
        (claim.job_id >= 0 && m.job_id != claim.job_id))
      continue;
    candidates.push_back(&m);
    jobs.insert(m.job_id);
  }
  if (jobs.size() > 1) {
    // Jobs of documents named otherwise ("report.doc" beside "report.txt") are not this one's.
    std::vector<const TMadeOutput*> named;
    std::set<int64_t> named_jobs;
    for (const TMadeOutput* m : candidates) {
      if (m->document == name) {
        named.push_back(m);
        named_jobs.insert(m->job_id);
      }
    }
    if (named_jobs.size() != 1) {
      *reason = "the outputs of more than one job could be the input's";
      return false;
    }
    candidates = std::move(named);
  }
  claimed->clear();
  for (const TMadeOutput* m : candidates) {
    auto same = std::find_if(claimed->begin(), claimed->end(),
                             [&](const TMadeOutput& c) { return c.path == m->path; });
    if (same != claimed->end())
      *same = *m;
    else
      claimed->push_back(*m);
  }
  std::sort(claimed->begin(), claimed->end(),
            [](const TMadeOutput& a, const TMadeOutput& b) { return a.path < b.path; });
  return true;
}

// Whether the record's document is the input named `name`: the job was printed under the
// input's file name or its stem, as given or in a form the engine made of it.
bool DocumentIsInput(const std::string& document, const std::string& name) {
  const std::filesystem::path input(name);
  for (const std::string& base : {input.filename().string(), input.stem().string()}) {
    const std::vector<std::string> forms = OutputNameForms(base);
    if (!base.empty() && std::find(forms.begin(), forms.end(), document) != forms.end())
      return true;
  }
  return false;
}

// The outputs that may be given to the claim's input: only those the record names for the
// claim's own job, made for a document that is this input, the last of each name. Without a job
// none: a name, or the one job whose outputs bear it, may be another account's.
std::vector<TMadeOutput> GivenOutputs(const TOutputClaim& claim,
                                      const std::vector<TMadeOutput>& made) {
  std::vector<TMadeOutput> given;
  if (claim.job_id < 0)
    return given;
  const std::string name = FileOf(claim.input);
  const std::string folder = FolderKey(claim.output_folder);
  for (const TMadeOutput& m : made) {
    if (m.job_id != claim.job_id || !DocumentIsInput(m.document, name) ||
        FolderKey(std::filesystem::path(m.path).parent_path().string()) != folder ||
        !IsOutputName(FileOf(m.path), name) || m.made_ns < claim.since_ns - kStampSlackNs)
      continue;
    auto same = std::find_if(given.begin(), given.end(),
                             [&](const TMadeOutput& g) { return g.path == m.path; });
    if (same != given.end())
      *same = m;
    else
      given.push_back(m);
  }
  std::sort(given.begin(), given.end(),
            [](const TMadeOutput& a, const TMadeOutput& b) { return a.path < b.path; });
  return given;
}

bool IsFile(const struct stat& st, const TMadeOutput& made) {
  return static_cast<uint64_t>(st.st_dev) == made.device &&
         static_cast<uint64_t>(st.st_ino) == made.inode;
}

}  // namespace

int RestrictOutputs(const TOutputClaim& claim,
                    const TInputAccess& access,
                    const TOutputRecord& record,
                    std::vector<std::string>* notes) {
  if (!access.Known() || claim.since_ns <= 0 || claim.output_folder.empty())
    return 0;
  win::UniqueFd folder = win::OpenFolderNoFollow(claim.output_folder);
  if (!folder.Valid())
    return 0;
  std::vector<TMadeOutput> made, claimed;
  std::string error;
  if (!record.Read(&made, &error))
    notes->push_back(error + ": no output is given to the input's owner");
  else
    claimed = GivenOutputs(claim, made);
  const std::vector<std::string> named =
      OutputNames(folder.Get(), FileOf(claim.input), claim.identity, claim.since_ns);
  if (claim.job_id < 0 && !named.empty())
    notes->push_back(
        "no job of the engine is known for the input: no output is given to its "
        "owner");
  int restricted = 0;
  for (const TMadeOutput& output : claimed) {
    struct stat st {};
    win::UniqueFd out = OpenRegular(folder.Get(), FileOf(output.path), &st);
    if (!out.Valid() || !IsFile(st, output)) {
      notes->push_back("\"" + output.path +
                       "\" is no longer the file the engine made: left as it is");
      continue;
    }
    // A second name may be anywhere, for anyone: giving the file away would give it there too.
    if (st.st_nlink != 1) {
      notes->push_back("\"" + output.path + "\" has more than one name: left this account's");
      continue;
    }
    if (st.st_uid != geteuid())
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
  // A file with an output's name that no record names is no one's to be given: one this account
  // made since the input was taken (an engine that keeps no record made it) is kept from others.
  std::set<std::pair<uint64_t, uint64_t>> recorded;
  for (const TMadeOutput& m : made)
    recorded.insert({m.device, m.inode});
  for (const std::string& file : named) {
    struct stat st {};
    win::UniqueFd out = OpenRegular(folder.Get(), file, &st);
    if (!out.Valid() ||
        recorded.count({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}) != 0 ||
        st.st_uid != geteuid() || st.st_nlink != 1 || (st.st_mode & 077) == 0)
      continue;
    if (fchmod(out.Get(), st.st_mode & 0600) == 0)
      notes->push_back("\"" + FolderKey(claim.output_folder) + "/" + file +
                       "\" is named as an output of the input, but no engine reported making it "
                       "for it: left readable by this account alone");
  }
  return restricted;
}

TOutputProof ProveOutputs(const TOutputClaim& claim, const TOutputRecord& record) {
  TOutputProof proof;
  const std::string& output_folder = claim.output_folder;
  if (output_folder.empty())
    return proof;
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
  auto unproven = [&](std::string reason) {
    proof.verdict = TOutputProof::Verdict::kUnproven;
    proof.reason = std::move(reason);
    return proof;
  };
  std::vector<TMadeOutput> made, claimed;
  std::string error;
  if (!record.Read(&made, &error) || !ClaimedOutputs(claim, made, &claimed, &error))
    return unproven(error);
  const std::string name = FileOf(claim.input);
  if (claimed.empty()) {
    // An engine that keeps no record (the spooler started it when the processor's own had
    // gone) leaves files under the input's output names. Files this account made since the
    // input was taken, with one name, that no record gives to another job, still tell whether
    // the input was converted, so that it is not converted twice; RestrictOutputs gives them to
    // no one.
    std::set<std::pair<uint64_t, uint64_t>> recorded;
    for (const TMadeOutput& m : made)
      recorded.insert({m.device, m.inode});
    for (const std::string& file :
         OutputNames(folder.Get(), name, claim.identity, claim.since_ns)) {
      struct stat st {};
      if (fstatat(folder.Get(), file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
          st.st_uid != geteuid() || st.st_nlink != 1 ||
          recorded.count({static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}))
        continue;
      claimed.push_back({-1, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), 0,
                         name, FolderKey(output_folder) + "/" + file});
    }
  }
  if (claimed.empty())
    return proof;
  for (const TMadeOutput& output : claimed)
    proof.outputs.push_back(output.path);

  std::string input_name;
  win::UniqueFd input_folder = win::OpenParentNoFollow(claim.input, &input_name);
  struct stat st {};
  win::UniqueFd in =
      input_folder.Valid() ? OpenRegular(input_folder.Get(), input_name, &st) : win::UniqueFd();
  if (!in.Valid() || (claim.identity.Known() ? !claim.identity.Matches(st) : st.st_nlink != 1))
    return unproven("the input can no longer be read as it was taken");
  // -1 for kinds not counted here (TIFF, GIF, office documents): then outputs that are whole
  // documents, each with pages of its own, stand for it.
  const int want = PageCountOf(in.Get(), name);
  int have = 0;
  for (const TMadeOutput& output : claimed) {
    win::UniqueFd out = OpenRegular(folder.Get(), FileOf(output.path), &st);
    if (!out.Valid() || !IsFile(st, output))
      return unproven("the output \"" + output.path + "\" is no longer the file the engine made");
    const int pages = OutputPageCountOf(out.Get(), output.path);
    if (pages < 0)
      return unproven("the pages of the output \"" + output.path + "\" cannot be counted");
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
