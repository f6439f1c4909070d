// Output names: reserved characters, folder creation, and the probe that makes a name unique
// (or takes an existing file to replace or append to).
#pragma once

#include <string>

#include "platform/win/Types.h"

namespace engine {

// Works on the folder part of `path`. Without `probe` creates every missing level; with it
// writes the deepest existing folder of that part into *deepest. False when no level up to the
// root exists or a level cannot be created.
bool CreateFolderPath(const std::u16string& path, bool probe, std::u16string* deepest = nullptr);
// Replaces < > : " | ? * and U+00AE U+00A9 U+2122 from the third character on by "_".
bool ReplaceReservedCharacters(std::u16string* path);
// A path that holds a "/" is native: a stored template joined with "\" ("&[Documents]\Out\x"
// expands to "/home/u/Documents\Out\x") gets "/" for every "\", as opening the file takes
// them, so the name the job reports is the file it wrote. A Windows-style path without "/"
// ("C:\out\x") stays as it is; it is converted where the file is opened.
void UseNativeSeparators(std::u16string* path);

struct ProbeResult {
  DWORD error = 0;      // 0 when a name was taken
  std::u16string name;  // the name taken (or the last one tried)
  bool append = false;  // an existing file is kept and appended to
};
// Takes a name for the output: the path itself, else "base(n).ext" with n from 1 up, unless
// `overwrite` (the existing file is truncated) or `append` (it is kept). The file taken stays
// as an empty file: it reserves the name against concurrent jobs until the page is saved over
// it or the job gives it back with ReleaseReservedName.
ProbeResult ReserveOutputName(const std::u16string& path, bool overwrite, bool append);
// Deletes a reservation that was never written to (an empty file).
void ReleaseReservedName(const std::u16string& name);

}  // namespace engine
