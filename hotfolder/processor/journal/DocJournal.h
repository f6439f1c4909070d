// The processor's durable record of the documents it works on, so that a restart after a crash
// finishes what was done instead of printing it again. One line is appended, and synced to
// disk, when a document is taken (before it is printed), when the back-end has handed it to the
// printer, when the engine's job for it is known, when its output exists, and when its input has
// been finished (moved or deleted). Opening
// the journal reads what was left unfinished and starts the file afresh with only those entries.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "hotfolder/processor/intake/InputScanner.h"

namespace sg {

class TDocJournal {
 public:
  struct Entry {
    std::string path;
    TInputIdentity identity;
    bool delete_input = false;
    std::string processed_folder;
    bool output_done = false;
    // Where the output goes and when the document was taken (ns since the epoch, wall clock):
    // a restart finds an output made for it there.
    std::string output_folder;
    int64_t taken_ns = 0;
    // The back-end handed the document to the printer: its output comes without us.
    bool printed = false;
    // The engine's job that prints it; -1 while unknown.
    int64_t job_id = -1;
  };

  TDocJournal() = default;
  ~TDocJournal();
  TDocJournal(const TDocJournal&) = delete;
  TDocJournal& operator=(const TDocJournal&) = delete;

  // The journal of this account: $HOME/.local/state/sluicegate/journal.
  static std::string DefaultFile();
  // Reads the file (missing is empty), keeps the unfinished entries in `unfinished` and
  // rewrites the file with only those. False with the reason when the file cannot be written.
  bool Open(const std::string& file, std::vector<Entry>* unfinished, std::string* error);
  void Close();
  bool IsOpen() const { return fd_ >= 0; }

  void Taken(const Entry& entry);
  void Printed(const std::string& path);
  // The engine's job for the document: a restart gives that job's outputs to the input's owner.
  void JobKnown(const std::string& path, int64_t job_id);
  void OutputDone(const std::string& path);
  void Finished(const std::string& path);

  // The line forms, exposed for tests.
  static std::string Escape(const std::string& text);
  static bool Unescape(const std::string& text, std::string* out);

 private:
  static std::string TakenLine(const Entry& entry);
  static std::string JobLine(const std::string& path, int64_t job_id);
  void Append(const std::string& line);

  std::mutex mutex_;
  int fd_ = -1;
  std::string file_;
};

}  // namespace sg
