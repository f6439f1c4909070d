// ToUnicode CMap reading: a tokenizer over the CMap text and the bfchar/bfrange readers.
#include "pdf/render/fonts/CMap.h"

#include <cstring>
#include <vector>

#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/PdfError.h"
#include "platform/win/HexDigit.h"

namespace pdf {
namespace {

// Names of this length or more match nothing (they give the space).
constexpr size_t kMaxNameLength = 1023;

// A zero byte counts as white space: the text is bounded by its length, so the byte separates
// tokens instead of ending the map.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0';
}

bool IsLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The values serve as switch labels in Parse. They have to differ from one another and from 0,
// KeywordOf's answer for every other word.
enum Keyword {
  kOther = 0,
  kBeginBfChar = 4,
  kBeginBfRange = 6,
  kBeginCIDChar = 7,
  kBeginCIDRange = 8,
  kBeginNotdefChar = 11,
  kBeginNotdefRange = 12,
  kBeginCodespaceRange = 14,
  kUseCMap = 15,
};

int KeywordOf(const SCMapToken& t) {
  static const struct {
    const char* word;
    int id;
  } kWords[] = {{"beginbfchar", kBeginBfChar},
                {"beginbfrange", kBeginBfRange},
                {"begincidchar", kBeginCIDChar},
                {"begincidrange", kBeginCIDRange},
                {"beginnotdefchar", kBeginNotdefChar},
                {"beginnotdefrange", kBeginNotdefRange},
                {"begincodespacerange", kBeginCodespaceRange},
                {"usecmap", kUseCMap}};
  for (const auto& w : kWords)
    if (t.Is(w.word))
      return w.id;
  return kOther;
}

}  // namespace

// The token is not zero-terminated, so the lengths are compared before the bytes. A longer word
// with the same beginning does not match.
bool SCMapToken::Is(const char* word) const {
  const size_t n = std::strlen(word);
  return length == n && std::memcmp(text, word, n) == 0;
}

// Only the first character decides, so "12ab" is kind 1, "<<" is kind 2 and "-5" is kind 6. The
// readers check the rest of the token themselves.
int SCMapToken::Kind() const {
  if (length == 0)
    return 0;
  const char c = text[0];
  if (c >= '0' && c <= '9')
    return 1;
  switch (c) {
    case '<':
      return 2;
    case '/':
      return 3;
    case '[':
      return 4;
    case ']':
      return 5;
    default:
      return 6;
  }
}

// An empty "<>" passes too, since the loop has no digit to refuse. A caller that needs a value
// must also look at the digit count.
bool SCMapToken::IsHex() const {
  if (Kind() != 2 || !closed)
    return false;
  for (size_t i = 1; i < length; ++i)
    if (win::HexDigit(static_cast<uint8_t>(text[i])) < 0)
      return false;
  return true;
}

// Leading zeros vanish from the value but stay in the count, which tells callers the width of the
// code: "<0041>" gives 65 with 4 digits. A decimal token leaves the count at 0 and so passes their
// width limits.
int64_t SCMapToken::GetHexAsDec(int* digits) const {
  *digits = 0;
  if (Kind() == 1)
    return GetInt();
  // The tokenizer ends a hex token before its '>', which must be there.
  if (Kind() != 2 || !closed)
    RaisePDFError(20, "SCMapToken::GetHexAsDec");
  uint64_t value = 0;
  for (size_t i = 1; i < length; ++i) {
    const int d = win::HexDigit(static_cast<uint8_t>(text[i]));
    if (d < 0)
      RaisePDFError(20, "SCMapToken::GetHexAsDec");
    // A value whose top four bits are in use cannot be shifted without loss. It becomes
    // UINT64_MAX, which meets the same test at the next digit and so stays there.
    value = value > (UINT64_MAX >> 4) ? UINT64_MAX : (value << 4) | static_cast<uint64_t>(d);
    if (*digits < 1000)
      ++*digits;
  }
  return value > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(value);
}

int64_t SCMapToken::GetInt() const {
  if (Kind() != 1)
    RaisePDFError(19, "SCMapToken::GetInt");
  int64_t value = 0;
  // Reading stops at the first other character, so "12ab" gives 12. The bound leaves room for one
  // more digit up to 9, and a saturated value stays saturated.
  for (size_t i = 0; i < length && text[i] >= '0' && text[i] <= '9'; ++i)
    value = value > (INT64_MAX - 9) / 10 ? INT64_MAX : value * 10 + (text[i] - '0');
  return value;
}

int32_t SCMapToken::GetName() const {
  if (Kind() != 3)
    RaisePDFError(129, "SCMapToken::GetName");
  // Both lengths leave out the slash. Kind 3 guarantees at least that one character, so the
  // subtraction cannot wrap.
  if (length - 1 >= kMaxNameLength)
    return 32;
  return GlyphNameToUnicode(text + 1, length - 1);
}

// The digit count is compared as well because the value alone has lost its leading zeros:
// "<00660069>" gives 0xFB01, while "<660069>" has the same value but 6 digits and gives 0.
int32_t DestinationLigature(int64_t value, int digits) {
  struct Row {
    int64_t units;
    int digits;
    int32_t code;
  };
  static const Row kRows[] = {
      {0x00660066, 8, 0xFB00},      {0x00660069, 8, 0xFB01},      {0x0066006C, 8, 0xFB02},
      {0x006600660069, 12, 0xFB03}, {0x00660066006C, 12, 0xFB04}, {0x003120440034, 12, 0x00BC},
      {0x003120440032, 12, 0x00BD}, {0x003320440034, 12, 0x00BE}, {0x00540068, 8, 0x00F0}};
  for (const Row& row : kRows) {
    if (row.digits == digits && row.units == value)
      return row.code;
  }
  return 0;
}

// Since '>' is skipped like white space, "<0041>" comes out as "<0041" with `closed` set, and the
// next call steps over the bracket. Tokens point into the text and are valid only as long as it
// is.
SCMapToken TCMap::NextToken() {
  // A comment runs from '%' to the end of its line and is white space, in every block.
  for (;;) {
    while (pos_ < length_ && (IsSpace(text_[pos_]) || text_[pos_] == '>'))
      ++pos_;
    if (pos_ >= length_ || text_[pos_] != '%')
      break;
    while (pos_ < length_ && text_[pos_] != '\n' && text_[pos_] != '\r')
      ++pos_;
  }
  // Length 0 is kept for the end of the text. A real token has at least one character, because
  // everything that could end it at once has been skipped or is handled as a bracket.
  SCMapToken t;
  if (pos_ >= length_)
    return t;
  t.text = text_ + pos_;
  if (text_[pos_] == '[' || text_[pos_] == ']') {
    t.length = 1;
    ++pos_;
    return t;
  }
  const size_t start = pos_;
  // Brackets and '%' end a token as white space does ("/A]" is a name and an array's end).
  while (pos_ < length_ && !IsSpace(text_[pos_]) && text_[pos_] != '>' && text_[pos_] != '%' &&
         text_[pos_] != '[' && text_[pos_] != ']')
    ++pos_;
  t.length = pos_ - start;
  t.closed = pos_ < length_ && text_[pos_] == '>';
  return t;
}

// The section readers call this outside their try blocks, so a section cut off by the end of the
// text ends the whole parse, unlike a damaged entry.
SCMapToken TCMap::NeedToken() {
  SCMapToken t = NextToken();
  if (t.length == 0)
    RaisePDFError(19, "SCMapToken::GetInt");
  return t;
}

void TCMap::Map(int64_t code, int64_t unicode, int source_digits) {
  // Codes past two bytes and values no code point can have are dropped, so a hostile range
  // can neither grow the list without bound nor store a negative value.
  ++mappings_;
  if (code < 0 || code > kMaxCMapCode || unicode < 0 || unicode > INT32_MAX)
    return;
  const int index = static_cast<int>(code);
  glyphs_.EnsureCount(index);
  glyphs_.MapCode(index, static_cast<int>(unicode), source_digits / 2, false);
}

// The count is only an upper bound: the end keyword stops the section sooner, and a huge count
// runs into NeedToken's error at the end of the text.
void TCMap::FParseBfChar(int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const SCMapToken source_token = NeedToken();
    if (source_token.Is("endbfchar"))
      return;
    const SCMapToken dest = NeedToken();
    if (dest.Is("endbfchar"))
      return;
    // An array is no destination here: read whole, so that the next entry stays in step.
    if (dest.Kind() == 4)
      for (SCMapToken item = NeedToken(); item.Kind() != 5; item = NeedToken()) {
      }
    // A damaged entry maps nothing; the entries around it stand.
    try {
      int source_digits = 0;
      const int64_t source = source_token.GetHexAsDec(&source_digits);
      int dest_digits = 0;
      int64_t value;
      switch (dest.Kind()) {
        case 1:
        case 2:
          value = dest.GetHexAsDec(&dest_digits);
          // More than four digits means several UTF-16 units, which the glyph list can hold only
          // as one code point: "<00660066>" becomes 0xFB00, and an unlisted sequence becomes 0.
          // The count is then set to 2 so that the result passes the width test below.
          if (dest_digits > 4) {
            value = DestinationLigature(value, dest_digits);
            dest_digits = 2;
          }
          break;
        case 3:
          value = dest.GetName();
          break;
        // An array ends up here, after its items have been read, and maps nothing.
        default:
          RaisePDFError(130, "TCMap::FParseBfChar");
      }
      if (source_digits <= 4 && dest_digits <= 4 && mappings_ < kMaxCMapMappings)
        Map(source, value, source_digits);
    } catch (const TException&) {
    }
  }
}

void TCMap::FParseBfRange(int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const SCMapToken low_token = NeedToken();
    if (low_token.Is("endbfrange"))
      return;
    const SCMapToken high_token = NeedToken();
    const SCMapToken dest = NeedToken();
    // An array destination is read whole, so that a damaged entry keeps the next in step.
    std::vector<SCMapToken> items;
    // All tokens of the entry are taken before any is converted, so an error in FMapBfRange leaves
    // the position at the next entry.
    if (dest.Kind() == 4)
      for (SCMapToken item = NeedToken(); item.Kind() != 5; item = NeedToken())
        items.push_back(item);
    // A damaged entry maps nothing; the entries around it stand.
    try {
      FMapBfRange(low_token, high_token, dest, items);
    } catch (const TException&) {
    }
  }
}

// Every destination value is converted before the first code is mapped, so a bad array item drops
// the whole entry. With a single destination the value rises with the code: <0020> <0022> <0041>
// maps 0x20 to 0x41, 0x21 to 0x42 and 0x22 to 0x43.
void TCMap::FMapBfRange(const SCMapToken& low_token,
                        const SCMapToken& high_token,
                        const SCMapToken& dest,
                        const std::vector<SCMapToken>& items) {
  int low_digits = 0, high_digits = 0;
  const int64_t low = low_token.GetHexAsDec(&low_digits);
  int64_t high = high_token.GetHexAsDec(&high_digits);
  std::vector<int64_t> values;
  int64_t start = 0;
  const bool from_array = dest.Kind() == 4;
  switch (dest.Kind()) {
    case 1:
    case 2: {
      int digits = 0;
      start = dest.GetHexAsDec(&digits);
      if (digits > 4)
        start = DestinationLigature(start, digits);
      break;
    }
    case 3:
      start = dest.GetName();
      break;
    case 4:
      for (const SCMapToken& item : items) {
        const int kind = item.Kind();
        if (kind != 1 && kind != 2)
          RaisePDFError(130, "TCMap::FTreatArray");
        int digits = 0;
        int64_t v = item.GetHexAsDec(&digits);
        if (digits > 4)
          v = DestinationLigature(v, digits);
        values.push_back(v);
      }
      break;
    default:
      RaisePDFError(130, "TCMap::FParseBfRange");
  }
  if (low_digits > 4 || low < 0 || low > kMaxCMapCode)
    return;
  // A high code out of range is cut back and the rest of the range still maps, whereas a low code
  // out of range drops the entry. A high code below the low one runs the loop zero times.
  if (high > kMaxCMapCode)
    high = kMaxCMapCode;
  for (int64_t code = low; code <= high && mappings_ < kMaxCMapMappings; ++code) {
    const int64_t k = code - low;
    if (from_array) {
      // An array shorter than its range raises only when it runs out: with three codes and two
      // values, the first two codes are mapped already and stay so.
      if (k >= static_cast<int64_t>(values.size()))
        RaiseListError(kLibIndexOutOfLimits);
      Map(code, values[static_cast<size_t>(k)], low_digits);
    } else {
      // A sum that would overflow is passed as -1, which Map drops.
      Map(code, start > INT64_MAX - k ? -1 : start + k, low_digits);
    }
  }
}

// Entries with value 0 count as unmapped in both passes. The first pass leaves the map alone at
// the second distinct value; otherwise, with 0x41 and 0x42 both mapped to 0x20, they become 0x41
// and 0x42.
void TCMap::SameValueToCodes() {
  int value = 0;
  for (int i = 0; i < glyphs_.GetCount(); ++i) {
    const SCharInfo* r = glyphs_.GetItemOrNull(i);
    if (r == nullptr || r->Unicode == 0)
      continue;
    if (value != 0 && r->Unicode != value)
      return;
    value = r->Unicode;
  }
  if (value == 0)
    return;
  // A map that gives every code one value carries no text: the codes stand for themselves.
  for (int i = 0; i < glyphs_.GetCount(); ++i) {
    SCharInfo* r = glyphs_.GetItemOrNull(i);
    if (r != nullptr && r->Unicode != 0)
      r->Unicode = i;
  }
}

// The position and the mapping count start afresh, but the glyph list and the ranges are not
// cleared, so a second call adds to them. Null text is read as empty.
void TCMap::Parse(const uint8_t* text, size_t length, FindBaseCMap find_base, int depth) {
  text_ = reinterpret_cast<const char*>(text);
  length_ = text == nullptr ? 0 : length;
  pos_ = 0;
  mappings_ = 0;
  SCMapToken operand;
  bool wmode_next = false;
  try {
    for (;;) {
      const SCMapToken t = NextToken();
      if (t.length == 0)
        break;
      // Only a number directly after "/WMode" is taken; the flag is worked out again for each
      // token seen here.
      if (wmode_next && t.Kind() == 1)
        set_wmode(static_cast<int>(t.GetInt()));
      wmode_next = t.Is("/WMode");
      // Operands come before their operator, so the latest token that does not start with a letter
      // is kept: the 2 of "2 beginbfchar" or the name before usecmap. A bf section without a
      // number before it raises in GetInt.
      if (!IsLetter(t.text[0])) {
        operand = t;
        continue;
      }
      switch (KeywordOf(t)) {
        case kBeginBfChar:
          FParseBfChar(operand.GetInt());
          break;
        case kBeginBfRange:
          FParseBfRange(operand.GetInt());
          break;
        // This section and the CID and notdef ones run to their end keyword and ignore the count
        // before them.
        case kBeginCodespaceRange:
          FParseCodespace();
          break;
        case kBeginCIDChar:
          FParseCIDSection(&cids_, false, "endcidchar");
          break;
        case kBeginCIDRange:
          FParseCIDSection(&cids_, true, "endcidrange");
          break;
        case kBeginNotdefChar:
          FParseCIDSection(&notdefs_, false, "endnotdefchar");
          break;
        case kBeginNotdefRange:
          FParseCIDSection(&notdefs_, true, "endnotdefrange");
          break;
        // The depth grows by one with each base map, so a chain of maps that name each other stops
        // at the limit instead of recursing forever.
        case kUseCMap:
          // "/Name usecmap": the named map answers what this one does not.
          if (operand.Kind() == 3 && find_base != nullptr && depth < kMaxUseCMapDepth)
            SetBase(find_base(std::string(operand.text + 1, operand.length - 1), depth + 1));
          break;
        default:
          break;
      }
    }
  } catch (...) {
    // The CID and notdef ranges read so far must be sorted even after an error, because lookups
    // search them by bisection. The same-value rule is not applied to a map that was cut short.
    Finish();
    throw;
  }
  Finish();
  SameValueToCodes();
}

}  // namespace pdf
