// What a restart does with the documents the journal says a run before a crash left unfinished.
// An input is filed (moved to "Processed", or deleted) only when its output is proven complete:
// the engine printer's queue no longer holds its job, and the pages of the outputs made for it
// since it was taken add up to the input's, or the run before had seen its output complete. A
// job the killed run left in the queue is removed and the input printed again; an input whose
// output is incomplete, or cannot be proved complete, goes to the non-converted folder with the
// reason.
#pragma once

#include <string>
#include <vector>

#include "hotfolder/processor/journal/DocJournal.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;
class SpoolerJobSource;
class TInputMover;
class TProcessorLog;

class TRestartRecovery {
 public:
  struct Environment {
    TProcessorLog& log;
    TInputMover& mover;
    TDocJournal& journal;
    SpoolerJobSource* spooler = nullptr;  // null: there is no queue to look at
    String printer, computer, user;
    // The record of the outputs the engines made (TOutputRecord's file).
    std::string output_record;
  };

  struct Outcome {
    int filed = 0;  // inputs whose complete output was found: moved or deleted
    // Inputs with an incomplete output, their reasons logged: for the non-converted folder.
    std::vector<String> failed;
    // Entries that can be neither proved nor filed now, their output or processed folder out
    // of reach: still unfinished in the journal, for the next cycle to try again.
    std::vector<TDocJournal::Entry> waiting;
  };

  explicit TRestartRecovery(Environment env) : env_(std::move(env)) {}

  // Each entry ends finished in the journal (filed, failed, or left to be converted again) or
  // waits.
  Outcome Run(const std::vector<TDocJournal::Entry>& entries);

 private:
  // Removes the queue's jobs of this machine and user that print an entry's input; the inputs
  // whose job was found.
  std::vector<std::string> RemoveLeftJobs(const std::vector<TDocJournal::Entry>& entries);
  // Moves or deletes the input; false when its processed folder cannot take it now.
  bool File(const TDocJournal::Entry& entry, const String& what);

  Environment env_;
};

}  // namespace sg
