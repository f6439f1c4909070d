// The output part of a settings profile: the device mode's one output path split into a
// folder template (keeping its trailing separator) and a file-name template.
#pragma once

#include "driver/shared/Records.h"

struct ProfileOutput {
  DWORD prompt = 0;
  DWORD overwrite = 0;
  char16_t folder[260] = {};
  char16_t file_name[260] = {};

  // Splits the path after its last "\" or "/". Returns 1.
  int FromDevMode(const OutputSettings& output);
  // Joins folder and file name, at most 259 characters: a separator between them unless the
  // folder ends in one, "/" after a native folder (one with a "/" and no "\", as a folder
  // chosen in the dialog is) and "\" after a Windows-style folder or a bare macro. Sets the
  // prompt and overwrite bits, keeping the others. Returns 1.
  int ToDevMode(OutputSettings* output) const;
};
