// Converting a Type 1 program into a 'CFF ' table: each charstring is decrypted and rewritten
// as a Type 2 charstring with its subroutines inlined, so the table needs no Subrs.
#include <cctype>
#include <cmath>
#include <cstring>

#include "pdf/core/runtime/Exception.h"
#include "pdf/render/fontfile/CffTable.h"
#include "pdf/render/fontfile/Type1CharString.h"
#include "pdf/render/fontfile/Type1Program.h"

namespace pdf::cff {
namespace {

// A charstring or subroutine longer than this is refused: the work buffer's size.
constexpr size_t kMaxCharString = 65536;

bool IsBlank(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Reads a decimal token after blanks (at most 31 characters); -1 when there is none.
long DecimalToken(const uint8_t** cursor, const uint8_t* end) {
  const uint8_t* p = *cursor;
  while (p < end && IsBlank(*p))
    ++p;
  long v = 0;
  int digits = 0;
  bool negative = false;
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  while (p < end && *p >= '0' && *p <= '9' && digits < 31) {
    if (v < 100000000)
      v = v * 10 + (*p - '0');
    ++p;
    ++digits;
  }
  *cursor = p;
  if (digits == 0)
    return -1;
  return negative ? -v : v;
}

const uint8_t* FindText(const uint8_t* from, const uint8_t* end, const char* text) {
  const size_t n = std::strlen(text);
  for (const uint8_t* p = from; p + n <= end; ++p) {
    if (std::memcmp(p, text, n) == 0)
      return p;
  }
  return nullptr;
}

// The first RD or -| token at or after `from`.
const uint8_t* FindRD(const uint8_t* from, const uint8_t* end) {
  for (const uint8_t* p = from; p + 2 <= end; ++p) {
    if ((p[0] == 'R' && p[1] == 'D') || (p[0] == '-' && p[1] == '|'))
      return p;
  }
  return nullptr;
}

// The count that opens a Subrs or CharStrings section (the token after the keyword), with the
// cursor left past it; 0 for an empty section.
long SectionCount(const uint8_t* start, size_t length, const uint8_t** cursor) {
  if (start == nullptr || length == 0)
    return 0;
  const uint8_t* end = start + length;
  const uint8_t* p = start;
  while (p < end && !IsBlank(*p))
    ++p;
  const long count = DecimalToken(&p, end);
  *cursor = p;
  return count;
}

}  // namespace

std::string TCFF_table::Decrypt(const uint8_t* data, size_t n) const {
  if (n > kMaxCharString)
    throw TException(0, "type 1 charstring longer than 65536 bytes");
  if (len_iv_ < 0)
    return std::string(reinterpret_cast<const char*>(data), n);
  std::string plain(n, '\0');
  DecryptType1(data, n, reinterpret_cast<uint8_t*>(plain.data()), kCharstringKey);
  const size_t drop = static_cast<size_t>(len_iv_);
  return drop < plain.size() ? plain.substr(drop) : std::string();
}

void TCFF_table::ReadSubrs(const uint8_t* start, size_t length) {
  type1_subrs_.clear();
  const uint8_t* p = start;
  const long declared = SectionCount(start, length, &p);
  if (declared <= 0)
    return;
  const uint8_t* end = start + length;
  // Each subroutine takes at least "dup N M RD x NP" in the text: a count larger than the
  // section can hold is cut to what it could hold.
  const long limit = static_cast<long>(length / 8) + 1;
  const int count = static_cast<int>(declared < limit ? declared : limit);
  type1_subrs_.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (!ReadSubr(&p, end, count))
      continue;
  }
}

bool TCFF_table::ReadSubr(const uint8_t** cursor, const uint8_t* end, int declared) {
  const uint8_t* dup = FindText(*cursor, end, "dup");
  if (dup == nullptr)
    return false;
  const uint8_t* p = dup + 3;
  if (p < end)
    ++p;
  const long number = DecimalToken(&p, end);
  const long bytes = DecimalToken(&p, end);
  const uint8_t* rd = FindRD(p, end);
  if (number < 0 || bytes < 0 || rd == nullptr) {
    *cursor = end;
    return false;
  }
  const uint8_t* data = rd + 3;
  if (static_cast<size_t>(bytes) > kMaxCharString)
    throw TException(0, "type 1 subroutine longer than 65536 bytes");
  if (data > end || static_cast<size_t>(bytes) > static_cast<size_t>(end - data))
    throw TException(0, "type 1 subroutine runs past its section");
  if (number >= declared)
    RaiseListError(kLibIndexOutOfLimits);
  type1_subrs_[static_cast<size_t>(number)] = Decrypt(data, static_cast<size_t>(bytes));
  *cursor = data + bytes;
  return true;
}

void TCFF_table::ReadCharStrings(const uint8_t* start, size_t length) {
  charstrings_.Clear();
  const uint8_t* p = start;
  const long count = SectionCount(start, length, &p);
  if (count <= 0)
    return;
  const uint8_t* end = start + length;
  for (long i = 0; i < count; ++i) {
    if (!ReadCharString(&p, end))
      break;
  }
}

bool TCFF_table::ReadCharString(const uint8_t** cursor, const uint8_t* end) {
  const uint8_t* p = *cursor;
  while (end - p > 20 && *p != '/') {
    if (p[0] == 'e' && p[1] == 'n' && p[2] == 'd')
      return false;
    ++p;
  }
  if (end - p <= 20)
    return false;
  ++p;
  const uint8_t* name_start = p;
  while (p < end && !IsBlank(*p))
    ++p;
  const std::string name(reinterpret_cast<const char*>(name_start),
                         static_cast<size_t>(p - name_start));
  const long bytes = DecimalToken(&p, end);
  if (bytes <= 0)
    return false;
  const uint8_t* rd = FindRD(p, end);
  if (rd == nullptr)
    return false;
  const uint8_t* data = rd + 3;
  if (data >= end)
    return false;
  if (static_cast<size_t>(bytes) > kMaxCharString)
    throw TException(0, "type 1 charstring longer than 65536 bytes");
  if (static_cast<size_t>(bytes) > static_cast<size_t>(end - data))
    throw TException(0, "type 1 charstring runs past its section");
  std::string plain = Decrypt(data, static_cast<size_t>(bytes));
  *cursor = data + bytes;

  // With the program's own encoding the rebuilt font is drawn by PDF code: a glyph of that
  // encoding is mapped under its code; other glyphs (accents that seac composes, say) get
  // private-use values so that none of them takes a code's place. Without it glyphs are
  // mapped by the Unicode values of their names.
  int u = 0;
  int code = -1;
  const TCharInfoList* own = parent_->program_encoding;
  if (name == ".notdef")
    u = 0;
  else if (own == nullptr)
    u = GlyphNameToUnicode(name);
  else if (own->FindByName(name, &code) != nullptr && code > 0)
    u = code;
  else
    u = 0xE000 + charstrings_.GetCount();

  SType2Glyph converted = ConvertType1CharString(plain, type1_subrs_);
  SCharString g;
  g.name = name;
  g.bytes = std::move(converted.charstring);
  g.Unicode = u;
  g.SID = AddString(&strings_, name);
  // The PDF width of the glyph's code where it has one, else the program's own advance.
  const int pdf_width = code > 0 ? parent_->widths.Get(code) : 0;
  g.W = pdf_width != 0 ? pdf_width : static_cast<int>(std::lround(converted.width));
  charstrings_.Add(std::move(g));
  return true;
}

void TCFF_table::ConvertType1(const SType1Program& program) {
  SetNames(parent_->font_name, parent_->family_name);
  SetTopStrings(parent_->weight, parent_->xMin, parent_->yMin, parent_->xMax, parent_->yMax);
  DropCIDOperators();
  len_iv_ = program.len_iv;
  private_[kPrivLenIV].SetInts({len_iv_});
  private_[kPrivLenIV].present = 0;

  const auto* text = reinterpret_cast<const uint8_t*>(program.private_text.data());
  const size_t size = program.private_text.size();
  auto range = [&](size_t start, size_t n) -> std::pair<const uint8_t*, size_t> {
    if (n == 0 || start > size)
      return {nullptr, 0};
    return {text + start, n < size - start ? n : size - start};
  };
  const auto [subrs, subrs_n] = range(program.subrs_start, program.subrs_length);
  ReadSubrs(subrs, subrs_n);
  subrs_.Clear();
  const auto [cs, cs_n] = range(program.charstrings_start, program.charstrings_length);
  ReadCharStrings(cs, cs_n);
  // Glyph 0 of a CFF font is .notdef: a program without one gets an empty glyph
  // (a bare endchar) so the charset and the glyph order stay in step.
  if (charstrings_.GetCount() == 0 || charstrings_.GetItem(0).Unicode != 0) {
    SCharString notdef;
    notdef.name = ".notdef";
    notdef.bytes = std::string("\x0E", 1);
    charstrings_.Add(std::move(notdef));
  }
  BuildCharStringsIndex();
  BuildCharset();
  charstrings_.keep_source_indexes = 0;
  GetSize();
}

}  // namespace pdf::cff
