// The moves of the processor's files: an input to "Processed" or to the non-converted folder, a
// pass-through copy to the output folder, the deletion of an input, and the folders they need,
// each made or reported once. Moves go through the shell's file operation, which never leaves a
// partial file under a final name, and are retried while the file is held.
#pragma once

#include <cstdint>
#include <functional>

#include "hotfolder/processor/log/ProcessorLog.h"
#include "platform/vcl/Classes.h"
#include "platform/vcl/SysUtils.h"

namespace sg {

using vcl::String;

class TInputMover {
 public:
  struct Hooks {
    std::function<bool()> terminating = [] { return false; };
    // Waits between two attempts; cut short when the processor stops.
    std::function<void(uint32_t ms)> sleep;
    // The input left its place: the job tracking lets it go.
    std::function<void(const String& path)> released;
  };

  TInputMover(TProcessorLog& log, Hooks hooks);

  // Whether the folder exists, made when it is missing, with no link followed on the way (a
  // link there fails as an error); an error is logged once per folder
  // until it is there again. An empty name needs nothing.
  bool CheckFolderAccess(const String& folder);
  // Moves (or copies) `path` into `folder`, a new name given on a collision; the error is
  // logged unless `quiet`.
  bool MoveOrCopyFile(const String& folder, const String& path, bool move, bool quiet = false);
  void RemoveInputFile(const String& path);
  // Whether nobody holds the file open for writing or without sharing (links not followed).
  static bool IsFileFree(const String& path);
  // A regular file (or anything but a folder) has that name; links are not followed.
  static bool FileExists(const String& path);

  // Tests shorten the retries (11 attempts, 500 ms apart).
  void SetRetry(int attempts, uint32_t delay_ms) {
    retry_attempts_ = attempts;
    retry_delay_ms_ = delay_ms;
  }

 private:
  bool TryFileOperation(unsigned func, const String& path, const String& folder, int* code);

  TProcessorLog& log_;
  Hooks hooks_;
  vcl::TStringList folder_errors_;
  int retry_attempts_ = 11;
  uint32_t retry_delay_ms_ = 500;
};

}  // namespace sg
