// The record of the outputs an account's engines commit, read by that account's hot-folder
// processor: it gives an output to its input's owner only when the record says that an engine
// made that very file (device and inode) for that input's job. A name alone proves nothing in a
// folder other accounts write to. One line per committed output:
//   "<job id> <device> <inode> <ns since the epoch> <document> <path>"
// the last two as hex of their UTF-8 bytes ("-" when empty), so that no name can break a line.
// Every engine of the account appends to one file at a fixed place in the account's state
// folder, whoever started it; the processor keeps it to the entries of its documents in flight.
// Writers and the pruner take a lock on the file, so that no line is lost to a prune.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace outputs {

// Names another record file for the engines started with it (tests keep one of their own).
inline constexpr char kRecordVariable[] = "TSL_OUTPUT_RECORD";

struct MadeOutput {
  int64_t job_id = -1;
  uint64_t device = 0, inode = 0;
  int64_t made_ns = 0;
  std::string document, path;
};

// The account's state folder, "<home>/.local/state/sluicegate" ($HOME, else the account's home
// directory), where the output record and the processor's journal live.
std::string AccountStateFolder();

// The account's record: "<state folder>/outputs".
std::string AccountRecordFile();

// The line of `made`, with its line feed; and back (false for a line that does not read).
std::string RecordLine(const MadeOutput& made);
bool ParseRecordLine(std::string_view line, MadeOutput* made);

// Makes the record file when it is missing (mode 0600, its folders 0700); false when it cannot.
bool CreateRecord(const std::string& file);

// Appends the line of `made` to `file` in one write, under the record's lock, synced. A missing
// file is made only when `create`: an engine of an account whose processor made no record keeps
// none. False when the line could not be written whole.
bool AppendRecord(const std::string& file, const MadeOutput& made, bool create);

// The outputs recorded, in the order made; a missing record is empty. A line that does not read
// is skipped. False with the reason when the record cannot be read whole (not this account's
// regular file, or unreadable): then no output can be told to be anyone's.
bool ReadRecord(const std::string& file, std::vector<MadeOutput>* made, std::string* error);

// Keeps only the entries `keep` takes, rewriting the file in place under the record's lock, so
// that an engine's append is neither lost nor torn. The file is read a piece at a time: memory
// follows what is kept, not what the file held. False with the reason when it cannot be done.
bool PruneRecord(const std::string& file,
                 const std::function<bool(const MadeOutput&)>& keep,
                 std::string* error);

}  // namespace outputs
