// An input file that the tools may open several times (to recognise its format, count its
// pages, load each page, open a document): a pipe, a FIFO or a terminal can be read only once, so
// its bytes are read once into a private temporary file that stands in for it, up to a bound (an
// endless device is refused), and the file is removed when the run ends, by a signal too; a
// folder is refused with a reason. Regular files are used as they are.
#pragma once

#include <string>

namespace cli {

class StagedInput {
 public:
  StagedInput() = default;
  ~StagedInput();
  StagedInput(const StagedInput&) = delete;
  StagedInput& operator=(const StagedInput&) = delete;

  // Prepares `name` for reading. False, with the failure reported ("<program>: <name>: why"),
  // for a folder, a stream that cannot be read or one past the bound; a name that does not
  // exist is left to the caller's own message.
  bool Prepare(const std::string& name);
  // The name to read from: the temporary file's, or `name` itself.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temporary_;
};

}  // namespace cli
