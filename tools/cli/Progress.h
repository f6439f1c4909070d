// Progress of long work on the terminal: one line on standard error, rewritten in place, shown
// only when standard error is a terminal and --quiet was not given.
#pragma once

#include <cstdint>
#include <string>

#include "imaging/base/Progress.h"

namespace cli {

class Progress {
 public:
  // `label` names what is counted, e.g. "page".
  explicit Progress(std::string label);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  bool on() const { return on_; }
  // "<program>: <label> <done> of <total>"; a line is written only when the numbers change.
  void Show(int64_t done, int64_t total);
  // Ends the line (also done by the destructor).
  void Finish();

  // An imaging progress callback whose user data is a Progress: shows the rows done of the
  // record's total. Never cancels.
  static bool Callback(glib::ProgressInfo* info);

 private:
  std::string label_;
  bool on_;
  bool shown_ = false;
  int64_t done_ = -1, total_ = -1;
};

}  // namespace cli
