// Output names: reserved characters, folder creation, and the probe that makes a name unique
// (or takes an existing file to replace or append to), and the hidden part an output is written
// under until it is complete.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/win/Types.h"

namespace engine {

class OutputFolder;

// Works on the folder part of `path`. Without `probe` creates every missing level; with it
// writes the deepest existing folder of that part into *deepest. False when no level up to the
// root exists or a level cannot be created.
bool CreateFolderPath(const std::u16string& path, bool probe, std::u16string* deepest = nullptr);
// Replaces < > : " | ? * and U+00AE U+00A9 U+2122 from the third character on by "_".
bool ReplaceReservedCharacters(std::u16string* path);
// A path that holds a "/" is native: a stored template joined with "\" ("&[Documents]\Out\x"
// expands to "/home/u/Documents\Out\x") gets "/" for every "\", as opening the file takes
// them, so the name the job reports is the file it wrote. A Windows-style path without "/"
// ("C:\out\x") stays as it is; it is converted where the file is opened.
void UseNativeSeparators(std::u16string* path);

struct ProbeResult;

// An output in the making. The job writes it under a hidden name beside the final one
// (".<name>.part" in the same folder) and it takes its final name only once it is complete and
// on disk (Commit), so that nothing watching the folder ever sees a partial file. The job holds
// a lock on the part while it lives: that reserves the name against concurrent jobs, and a part
// nobody holds (left by an engine that was killed) is stale and taken over. Destroying an
// uncommitted part deletes it. The folder is held from the moment the name is taken: every
// step of the part happens in the folder that was opened then.
class OutputPart {
 public:
  ~OutputPart();
  OutputPart(const OutputPart&) = delete;
  OutputPart& operator=(const OutputPart&) = delete;

  const std::u16string& final_name() const { return final_; }
  // The hidden name in the folder; nothing a user reads names it.
  const std::u16string& part_name() const { return part_; }
  // Where the pages are saved until the commit: a path that reaches the part itself, whatever
  // is done meanwhile to the names on the way to it.
  const std::u16string& write_path() const { return write_path_; }
  // Syncs the part, renames it over the final name and syncs the folder; 0 or the system error.
  DWORD Commit();
  // The committed file's device and inode (0 before the commit): what the job made, whatever
  // its name holds later.
  uint64_t device() const { return device_; }
  uint64_t inode() const { return inode_; }
  // Deletes the part; the final name keeps what it held before the job.
  void Discard();

 private:
  friend ProbeResult ReserveOutputName(const std::u16string& path,
                                       bool overwrite,
                                       bool append,
                                       std::optional<uint32_t> creation_mask);
  OutputPart(std::shared_ptr<const OutputFolder> folder,
             std::u16string final_name,
             std::u16string part_name,
             int hold);

  std::shared_ptr<const OutputFolder> folder_;
  std::u16string final_;
  std::u16string part_;
  std::string final_entry_;  // the names inside the held folder
  std::string part_entry_;
  std::u16string write_path_;
  int hold_;
  uint64_t device_ = 0;
  uint64_t inode_ = 0;
};

// The hidden name an output is written under until it is complete.
std::u16string PartNameOf(const std::u16string& path);

// Whether the outputs this process makes are readable by their owner alone, from the moment
// their part is created: set for an engine that converts for the hot-folder processor, which
// then gives each output its input's owner and mode. An output of a 0600 input is so never
// open to others, not even between the commit and the processor's turn. Otherwise an output
// gets the usual mode, 0666 less the umask.
void KeepOutputsOwnerOnly(bool keep);
bool OutputsOwnerOnly();
// The environment variable with which the processor asks the engines it starts for outputs
// readable by their owner alone ("1").
inline constexpr char kOwnerOnlyOutputsVariable[] = "TSL_OWNER_ONLY_OUTPUTS";

struct ProbeResult {
  DWORD error = 0;      // 0 when a name was taken
  std::u16string name;  // the name taken (or the last one tried)
  bool append = false;  // an existing file is kept and appended to (its bytes start the part)
  std::unique_ptr<OutputPart> part;  // set when a name was taken
};
// Takes a name for the output: the path itself, else "base(n).ext" with n from 1 up, unless
// `overwrite` (the existing file is replaced at the commit) or `append` (its bytes are copied
// into the part and the pages added to them). Nothing appears under the name until the part is
// committed; an existing file stays untouched until then, and for good when the job fails. A
// read-only existing file is neither replaced nor appended to (ERROR_ACCESS_DENIED), nor is
// one reached through a link; a file with more than one name is not appended to.
// `creation_mask` is the file-creation mask of the job's submitter: the output is made with
// 0666 less it, whatever this process's own umask (the engine serves jobs of processes with
// other masks). Without it, the output gets 0666 less this process's umask.
ProbeResult ReserveOutputName(const std::u16string& path,
                              bool overwrite,
                              bool append,
                              std::optional<uint32_t> creation_mask = std::nullopt);

}  // namespace engine
