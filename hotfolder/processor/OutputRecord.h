// What the engines this processor started report they made: each appends one line for every
// output it commits to the file the processor names in TSL_OUTPUT_RECORD (beside the journal):
//   "<job id> <device> <inode> <ns since the epoch> <document> <path>"
// the last two as hex of their UTF-8 bytes ("-" when empty). An output is its input's only when
// this record names that very file for that input's job: a name alone proves nothing in a folder
// that other accounts write to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sg {

struct TMadeOutput {
  int64_t job_id = -1;
  uint64_t device = 0, inode = 0;
  int64_t made_ns = 0;
  std::string document, path;
};

class TOutputRecord {
 public:
  static constexpr char kVariable[] = "TSL_OUTPUT_RECORD";

  explicit TOutputRecord(std::string file) : file_(std::move(file)) {}
  // Beside the journal `journal_file`.
  static std::string BesideJournal(const std::string& journal_file);

  const std::string& File() const { return file_; }
  // The outputs recorded, in the order made; a missing record is empty. A line that does not
  // read (none is written in parts) is skipped. False with the reason when the record cannot be
  // read whole: then no output can be told to be anyone's.
  bool Read(std::vector<TMadeOutput>* made, std::string* error) const;
  // Empties the record, once no document is in flight: what it held is no one's to look for.
  void Clear() const;

  // The line an engine writes for `made`; for tests that stand in for the engine.
  static std::string Line(const TMadeOutput& made);

 private:
  std::string file_;
};

}  // namespace sg
