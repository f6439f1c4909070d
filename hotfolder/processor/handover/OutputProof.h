// Whether the outputs in a document's output folder prove that its input was converted: the
// outputs the engine reports it made for it since it was taken hold as many pages as the input.
// The output folder is one that other accounts may write to: a name there proves nothing, only
// the file (device and inode) the engine's record names for the input's job is its output. The
// folder is opened without following links, and every file is read through a descriptor opened
// without following links, never by name again. The input is counted only through a descriptor
// that holds the very file that was taken.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hotfolder/processor/handover/OutputRecord.h"
#include "hotfolder/processor/intake/InputScanner.h"

namespace sg {

// Whose outputs are looked for: the input at `input` (the file `identity` stands for; with an
// unknown identity, the regular file with one name the path holds), its outputs in
// `output_folder` made since `since_ns` (ns since the epoch, wall clock; 0 takes any) by the
// spooler job `job_id`. Without a job id (after a restart) the outputs of one job alone can be
// the input's: when those of several jobs could be, none is.
struct TOutputClaim {
  std::string input;
  TInputIdentity identity;
  std::string output_folder;
  int64_t since_ns = 0;
  int64_t job_id = -1;
};

struct TOutputProof {
  enum class Verdict {
    kNone,        // no output made for the input since it was taken
    kComplete,    // the outputs hold the input's pages (for a kind of input not counted
                  // here: whole documents that hold pages)
    kIncomplete,  // the outputs hold other than the input's pages
    kUnproven,    // the input cannot be read as it was taken, or an output cannot be counted
  };
  Verdict verdict = Verdict::kNone;
  // Why it is incomplete or unproven, naming the file; no page count, which would tell a log's
  // readers something of files they may not read.
  std::string reason;
  std::vector<std::string> outputs;  // full paths, sorted
  // The output folder is there but cannot be opened now (swapped for a link, say): a later
  // look may prove what this one could not.
  bool folder_unreachable = false;
};

// When the record names no output for the claim, files under its output names that this account
// made since the input was taken, with one name and named by no record (an engine that keeps no
// record made them), are counted instead: they tell whether the input was converted, though
// they are given to no one.
TOutputProof ProveOutputs(const TOutputClaim& claim, const TOutputRecord& record);

// Gives each output the record names for the claim's job (made for a document that is the
// input), still the file the engine made, with one name and this account's, the input's owner
// and group and its mode without execute bits, so that no output is readable by more accounts
// than its input. Without a job id no output is given: a name, or the one job whose outputs
// bear it, may be another account's document's. A file with an output's name that
// no record names, made by this account since the input was taken (by an engine that keeps no
// record), is left this account's, readable by it alone. Changes go through descriptors.
// Returns how many were given; `notes` gets a line for each output left as it was, and why.
int RestrictOutputs(const TOutputClaim& claim,
                    const TInputAccess& access,
                    const TOutputRecord& record,
                    std::vector<std::string>* notes);

// Whether `file` is an output name for the input named `input_name`: "<name>.<ext>" or
// "<stem>.<ext>", each maybe with a counter "(<n>)" before the extension, whose extension has
// no dot.
bool IsOutputName(const std::string& file, const std::string& input_name);

// The pages of the regular file open as `fd`, of the kind its `name`'s extension tells: a
// PDF's pages, 1 for a single-picture format; -1 when they cannot be counted here (other
// kinds, unreadable files).
int PageCountOf(int fd, const std::string& name);

// The pages of an output open as `fd`: PageCountOf's, and a TIFF's directories, one for each
// page the engine wrote; -1 when they cannot be counted.
int OutputPageCountOf(int fd, const std::string& name);

}  // namespace sg
