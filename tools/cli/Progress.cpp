#include "tools/cli/Progress.h"

#include <unistd.h>

#include <cstdio>

#include "tools/cli/Cli.h"

namespace cli {

Progress::Progress(std::string label)
    : label_(std::move(label)), on_(!Quiet() && isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() {
  Finish();
}

void Progress::Show(int64_t done, int64_t total) {
  if (!on_ || (done == done_ && total == total_))
    return;
  done_ = done;
  total_ = total;
  shown_ = true;
  // "\r" goes back to the line's start, "\033[K" clears what a longer line left.
  std::fprintf(stderr, "\r%s: %s %lld of %lld\033[K", Name(), label_.c_str(),
               static_cast<long long>(done), static_cast<long long>(total));
  std::fflush(stderr);
}

void Progress::Finish() {
  if (shown_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
    shown_ = false;
  }
}

bool Progress::Callback(glib::ProgressInfo* info) {
  auto* progress = static_cast<Progress*>(info->user_data);
  if (progress != nullptr && info->current >= 0 && info->total > 0)
    progress->Show(info->current, info->total);
  return true;
}

}  // namespace cli
