// A font's ToUnicode map: the CMap text read into a glyph list whose entry c holds the
// Unicode value of character code c (and the byte length of the source code).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pdf/render/fontfile/GlyphLists.h"

namespace pdf {

// Largest character code a map records: source codes are one or two bytes.
inline constexpr int64_t kMaxCMapCode = 0xFFFF;
// Mappings one map may make: sixteen values for each two-byte code. Ranges past it are
// read but map nothing, so overlapping ranges cannot take unbounded memory or time.
inline constexpr int64_t kMaxCMapMappings = 16 * (kMaxCMapCode + 1);

// One token of CMap text: a pointer into the text and its length.
struct SCMapToken {
  const char* text = nullptr;
  size_t length = 0;
  bool closed = false;  // a '>' follows the token

  // The token is this word.
  bool Is(const char* word) const;

  // 0 none, 1 decimal digit first, 2 "<", 3 "/", 4 "[", 5 "]", 6 anything else.
  int Kind() const;
  // The value of a hex ("<...") or decimal token, with the number of hex digits (0 for a
  // decimal token). Values beyond 64 bits saturate; the digit count stays exact.
  int64_t GetHexAsDec(int* digits) const;
  // A closed hex token of hex digits only.
  bool IsHex() const;
  // The decimal value of the token; 19 "Number expected" when it is none.
  int64_t GetInt() const;
  // The Unicode value of a "/name" token through the glyph-name list; 129 for no name.
  int32_t GetName() const;
};

// Longest character code an encoding CMap splits off a string, in bytes.
inline constexpr int kMaxCodeBytes = 4;
// Ranges one encoding CMap keeps (codespace, CID and notdef ranges together): the largest
// predefined maps hold some tens of thousands; further ranges are read but not kept.
inline constexpr size_t kMaxCMapRanges = 1u << 18;
// Base maps one map may reach through usecmap, one inside the other.
inline constexpr int kMaxUseCMapDepth = 4;

// Codes of `bytes` bytes from `low` to `high`; a codespace range compares byte by byte,
// a CID range by value. `cid` is the CID of `low` (CID ranges and notdef ranges).
struct SCodeRange {
  uint32_t low = 0, high = 0;
  int bytes = 1;
  uint32_t cid = 0;
};

class TCMap {
 public:
  // Finds the base map a usecmap operator names; null when there is none.
  using FindBaseCMap = std::shared_ptr<const TCMap> (*)(const std::string& name, int depth);

  // Reads the bfchar and bfrange sections of the text into the glyph list, and the
  // codespace, cidchar, cidrange, notdefchar and notdefrange sections, /WMode and usecmap
  // into the encoding part; every other section and operator is passed over. Raises 19, 20,
  // 129 or 130 for a broken section; the mappings read before it stay. `find_base` resolves
  // usecmap names (`depth` is this map's own depth); without it usecmap is passed over.
  void Parse(const uint8_t* text, size_t length, FindBaseCMap find_base = nullptr, int depth = 0);

  TCharInfoList& glyphs() { return glyphs_; }
  const TCharInfoList& glyphs() const { return glyphs_; }

  // ---- the encoding part: codes to CIDs ----

  // The horizontal (0) or vertical (1) writing mode.
  int wmode() const { return wmode_; }
  void set_wmode(int wmode) { wmode_ = wmode == 1 ? 1 : 0; }
  // A map built from ranges rather than text (the Identity maps).
  void AddCodespace(const SCodeRange& range);
  void AddCIDRange(const SCodeRange& range);
  // Takes a base map: its ranges answer what this map's own do not.
  void SetBase(std::shared_ptr<const TCMap> base);
  bool HasCodespace() const;
  // Splits the next code off `bytes` (at least one byte left): the number of bytes it takes
  // (1 to 4, never more than are left) and its value. A code no codespace range holds takes
  // the length of the shortest range whose first byte matches, else of the shortest range,
  // and is marked invalid (its CID is 0).
  int NextCode(const uint8_t* bytes, size_t left, uint32_t* code, bool* valid) const;
  // The CID of a code of `length` bytes: its CID mapping, else its notdef mapping, else 0.
  uint32_t LookupCID(uint32_t code, int length) const;

 private:
  SCMapToken NextToken();
  // A token that has to be there: 19 at the end of the text.
  SCMapToken NeedToken();
  void FParseBfChar(int64_t count);
  void FParseBfRange(int64_t count);
  // One bfrange entry: its low and high codes and its destination (with an array's items).
  void FMapBfRange(const SCMapToken& low_token,
                   const SCMapToken& high_token,
                   const SCMapToken& dest,
                   const std::vector<SCMapToken>& items);
  void Map(int64_t code, int64_t unicode, int source_digits);
  void SameValueToCodes();
  // The encoding sections: pairs (codespace) or triples (cid and notdef ranges), or code and
  // CID pairs (cidchar, notdefchar), up to their end keyword.
  void FParseCodespace();
  void FParseCIDSection(std::vector<SCodeRange>* into, bool ranges, const char* end);
  bool Keep(std::vector<SCodeRange>* into, const SCodeRange& range);
  void Finish();
  const SCodeRange* Find(const std::vector<SCodeRange>& ranges, uint32_t code, int length) const;
  bool InCodespace(uint32_t code, int length) const;

  const char* text_ = nullptr;
  size_t length_ = 0;
  size_t pos_ = 0;
  int64_t mappings_ = 0;
  TCharInfoList glyphs_;
  int wmode_ = 0;
  size_t kept_ = 0;
  std::vector<SCodeRange> codespace_, cids_, notdefs_;  // CID and notdef ranges sorted
  std::shared_ptr<const TCMap> base_;
};

// An encoding CMap by name: Identity-H and Identity-V are built in; other names are read
// from the CMap resource files installed on the machine, once per process. Raises 67 for a
// name that is not a plain file name or that no installed file has.
std::shared_ptr<const TCMap> FindPredefinedCMap(const std::string& name, int depth = 0);
// The folder the installed CMap files are looked up in (by collection subfolders); empty
// when there is none.
std::string PredefinedCMapFolder();

// The code point of a destination of more than 4 hex digits (two or three UTF-16 units):
// the f-ligatures, three vulgar fractions and eth; 0 for every other sequence.
int32_t DestinationLigature(int64_t value, int digits);

}  // namespace pdf
