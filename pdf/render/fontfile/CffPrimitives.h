// The small pieces every CFF reader and writer shares: DICT number operands, the standard
// strings, the INDEX structure and the Type 1 decryption.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pdf::cff {

// A read position that knows its end. Every read checks the bytes it needs are there and
// raises 142 "Invalid CFF table" with the given context when they are not.
struct SCursor {
  const uint8_t* p = nullptr;
  const uint8_t* end = nullptr;

  size_t Left() const { return p < end ? static_cast<size_t>(end - p) : 0; }
  void Need(size_t n, const char* context) const;
  uint8_t U8(const char* context);
  uint32_t UBE(int n, const char* context);  // n bytes big-endian, n ≤ 4
  void Skip(size_t n, const char* context);
};

// Reads one DICT integer operand and advances the cursor; 116 "Invalid Type1 int" for a
// first byte that starts no integer.
int32_t GetDecInt(SCursor* cursor);

// One real operand read from the cursor (which must stand on the byte 30).
struct SType1_real {
  explicit SType1_real(SCursor* cursor);
  float value = 0;

 private:
  void DecodeReal(SCursor* cursor);
  int point_ = -1;
  int exponent_ = -1;
  char sign_ = '+';
  // The text of one operand; a longer one raises 115, which bounds the work per operand.
  char text_[256] = {};
  int length_ = 0;
};

// Writes the shortest DICT integer encoding of `value` at `out`; gives its length.
int PutDecInt(int32_t value, uint8_t* out);
int DecIntSize(int32_t value);
// Writes a DICT real operand (fixed notation, six fraction digits) and gives its length.
int PutReal(double value, uint8_t* out);
int RealSize(double value);

inline constexpr int kStdStringCount = 391;
// 0..390 for a standard string, 391 for any other name; a null name is an internal failure.
int StdStringIndex(const char* name);
int StdStringIndex(const std::string& name);
// The standard string of a SID below 391.
const char* StdString(int sid);

// The predefined charsets (SIDs after .notdef) and the Expert Encoding (256 SIDs by code).
const std::vector<uint16_t>& PredefinedCharset(int which);  // 0 ISOAdobe, 1 Expert, 2 ExpertSubset
const uint16_t* ExpertEncoding();

// One CFF INDEX being read or built.
struct SCFFIndex {
  int count = 0;
  std::vector<uint32_t> offsets{1};
  std::vector<std::string> objects;

  // Reads an INDEX at the cursor; every offset is checked against the data that follows.
  void Read(SCursor* cursor);
  // Adds an object; with `deduplicate` an equal object already present is reused.
  int Add(size_t length, const void* bytes, bool deduplicate);
  int Find(const std::string& text) const;
  int OffSize() const;
  size_t Size() const;
  // Writes the INDEX at `out` and gives the end.
  uint8_t* Write(uint8_t* out) const;
  void Clear();
};

// Type 1 decryption of `length` bytes from `in` to `out` with the starting key (55665 for
// eexec data, 4330 for charstrings); gives the number of bytes written.
size_t DecryptType1(const uint8_t* in, size_t length, uint8_t* out, uint16_t key);

inline constexpr uint16_t kEexecKey = 55665;
inline constexpr uint16_t kCharstringKey = 4330;

}  // namespace pdf::cff
