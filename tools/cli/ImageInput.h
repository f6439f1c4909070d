// The first steps of every command that reads an image file and writes another: an output
// that reaches the input's file is refused before anything is written, the input is staged
// (a pipe or FIFO read once, a folder refused) and its format is found.
#pragma once

#include <string>

#include "imaging/base/Retcode.h"
#include "tools/cli/StagedInput.h"

namespace glib {
struct FilterFormatDesc;
}

namespace cli {

class ImageInput {
 public:
  // Prepares `name` to be read while `out` is written (empty: nothing is written). False,
  // with the reason reported, when `out` is the input or the input cannot be staged. A name
  // no format recognises is not refused here: format() is null and NotRecognised() says why.
  bool Open(const std::string& name, const std::string& out);

  // The name to read from (the staged copy of a pipe, or the name itself).
  const std::string& path() const { return staged_.path(); }
  // The input's format; null when none recognises it.
  const glib::FilterFormatDesc* format() const { return format_; }
  // Reports why no format was found (a missing file, a format not supported); kFailed.
  int NotRecognised() const;

 private:
  StagedInput staged_;
  const glib::FilterFormatDesc* format_ = nullptr;
  glib::ERetcode found_;
};

}  // namespace cli
