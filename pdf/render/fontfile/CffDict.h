// The Top and Private DICTs of a CFF font: fixed tables of entries built from two templates,
// parsed from CFF programs, filled from Type 1 programs and written into output fonts.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "pdf/render/fontfile/CffPrimitives.h"

namespace pdf::cff {

enum EntryType : int { kEntryInt = 2, kEntryReal = 3, kEntryString = 4 };

// Two-byte operators 12 x are (x << 8) | 12.
constexpr int Escaped(int x) {
  return (x << 8) | 12;
}

// Top DICT entry indexes (template order, which is the writing order).
enum TopEntry : int {
  kTopVersion = 0,
  kTopFullName = 1,
  kTopFamilyName = 2,
  kTopWeight = 3,
  kTopFontMatrix = 10,
  kTopFontBBox = 12,
  kTopCharset = 15,
  kTopEncoding = 16,
  kTopCharStrings = 17,
  kTopPrivate = 18,
  kTopPostScript = 20,
  kTopBaseFontName = 21,
  kTopROS = 23,
  kTopFDArray = 29,
  kTopFDSelect = 30,
  kTopFontName = 31,
};
inline constexpr int kTopEntries = 32;

enum PrivateEntry : int {
  kPrivBlueValues = 0,
  kPrivLenIV = 12,
  kPrivSubrs = 16,
  kPrivDefaultWidthX = 17,
  kPrivNominalWidthX = 18,
};
inline constexpr int kPrivateEntries = 19;

// One operand as it was read or set: an integer or a real.
struct SOperand {
  double value = 0;
  bool real = false;
};

// One DICT operator with its operands. Strings are kept as text and get their SID when
// written; an integer operand of a string entry is a SID read from a program and stays one.
struct SDictEntry {
  int op = 0;
  int type = 0;
  int count = 0;
  std::vector<SOperand> operands;
  std::string text;
  bool has_text = false;
  int present = 1;

  // Operands are reals in a program; one beyond the int range reads as the nearest int (NaN
  // as 0) instead of an undefined conversion.
  int Int(int i = 0) const {
    if (i >= static_cast<int>(operands.size()))
      return 0;
    const double v = operands[i].value;
    if (std::isnan(v))
      return 0;
    if (v >= 2147483647.0)
      return std::numeric_limits<int>::max();
    if (v <= -2147483648.0)
      return std::numeric_limits<int>::min();
    return static_cast<int>(v);
  }
  double Num(int i = 0) const {
    return i < static_cast<int>(operands.size()) ? operands[i].value : 0;
  }
  void SetInts(std::initializer_list<int> values);
  void SetText(const std::string& value);
};

class SCFFDict {
 public:
  void InitTop();
  void InitPrivate();
  // Empties every entry before a parse: nothing present, numbers 0, no strings.
  void ResetForParse();
  // Parses the first DICT of the Top DICT INDEX at the cursor; the cursor ends after the
  // INDEX. Sets *cid_keyed when the DICT holds ROS.
  void ParseTop(SCursor* cursor, bool* cid_keyed);
  // Parses DICT data from the cursor to its end.
  void ParsePrivate(SCursor cursor);

  // The bytes Write produces; strings not yet in `strings` are added to it.
  size_t Size(SCFFIndex* strings);
  uint8_t* WriteRaw(uint8_t* out, SCFFIndex* strings);
  // Writes the DICT as the single object of an INDEX.
  uint8_t* WriteAsIndex(uint8_t* out, SCFFIndex* strings);
  size_t IndexSize(SCFFIndex* strings);

  SDictEntry& operator[](int i) { return entries_[static_cast<size_t>(i)]; }
  const SDictEntry& operator[](int i) const { return entries_[static_cast<size_t>(i)]; }
  int size() const { return static_cast<int>(entries_.size()); }

 private:
  void Parse(SCursor cursor, bool* cid_keyed);
  SDictEntry* Find(int op);

  std::vector<SDictEntry> entries_;
};

// The SID of a string: a standard string's own, else 391 + its index in the String INDEX
// (added with deduplication).
int AddString(SCFFIndex* strings, const std::string& text);

}  // namespace pdf::cff
