// The processor's view of its account's record of the outputs its engines commit
// (platform/outputs/OutputRecord.h): an output is its input's only when this record names that
// very file for that input's job, since a name alone proves nothing in a folder that other
// accounts write to.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/outputs/OutputRecord.h"

namespace sg {

using TMadeOutput = outputs::MadeOutput;

class TOutputRecord {
 public:
  static constexpr const char* kVariable = outputs::kRecordVariable;

  explicit TOutputRecord(std::string file) : file_(std::move(file)) {}
  // Beside the journal `journal_file`: for the account's own journal, the account's record.
  static std::string BesideJournal(const std::string& journal_file);

  const std::string& File() const { return file_; }
  // The outputs recorded, in the order made; a missing record is empty. A line that does not
  // read (none is written in parts) is skipped. False with the reason when the record cannot be
  // read whole: then no output can be told to be anyone's.
  bool Read(std::vector<TMadeOutput>* made, std::string* error) const;
  // Makes the record when it is missing, so that every engine of the account adds to it.
  bool Create() const;
  // Keeps only what `keep` takes: the outputs of the documents in flight.
  bool Prune(const std::function<bool(const TMadeOutput&)>& keep, std::string* error) const;

  // The line an engine writes for `made`; for tests that stand in for the engine.
  static std::string Line(const TMadeOutput& made);

 private:
  std::string file_;
};

}  // namespace sg
