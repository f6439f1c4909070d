// An embedded Type 1 program made ready for conversion: the clear part's names, box and
// encoding, and the decrypted private part with the places of /Subrs and /CharStrings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace pdf {

struct SType1Program {
  std::string font_name, family_name, full_name, weight;
  int bbox[4] = {};
  float italic_angle = 0;
  bool fixed_pitch = false;
  // The program's own /Encoding entries (code, glyph name), later entries winning; codes
  // without one are .notdef. Empty for StandardEncoding, and for an array that names no glyph.
  std::vector<std::pair<int, std::string>> encoding;
  bool standard_encoding = true;
  std::string private_text;
  size_t subrs_start = 0, subrs_length = 0;
  size_t charstrings_start = 0, charstrings_length = 0;
  int len_iv = 4;
};

// Reads a Type 1 program in PFA or PFB form, or as a PDF FontFile stream holds it (clear
// part, then the eexec part in binary or hex). Raises an internal failure for data that is
// no Type 1 program.
void ReadType1Program(const uint8_t* data, size_t length, SType1Program* program);

}  // namespace pdf
