// The object parser: numbers, references, strings, names, arrays, dictionaries and stream
// bodies (ISO 32000-1 sections 7.3 and 7.3.8).
#include "pdf/core/objects/Parser.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "pdf/core/filters/FilterBuffers.h"
#include "pdf/core/filters/Filters.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/GlyphNames.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "pdf/core/runtime/Utility.h"
#include "pdf/core/security/Security.h"
#include "platform/win/HexDigit.h"

namespace pdf {
namespace {

// A string may hold 65535 bytes after its escapes are decoded; the 65536th raises error 22.
// ReadLiteralString applies this limit and ReadHexString does not.
constexpr uint32_t kMaxLiteral = 65535;

// Depth of nested arrays and dictionaries, undone on every exit.
class DepthGuard {
 public:
  DepthGuard(int* depth, int limit, uint64_t offset) : depth_(depth) {
    // The limit is tested before the count goes up, because a constructor that throws gets no
    // destructor call: raising after the increment would leave the count too high for good. With a
    // limit of 3, three levels can be open and the fourth raises 18.
    if (*depth_ >= limit)
      RaisePDFErrorNum(18, static_cast<int>(offset));
    ++*depth_;
  }
  ~DepthGuard() { --*depth_; }

 private:
  int* depth_;
};

}  // namespace

// One instance is shared by the whole process and made on the first call. It is returned by
// non-const reference, so a caller can change the defaults.
SParseLimits& DefaultParseLimits() {
  static SParseLimits limits;
  return limits;
}

TParser::TParser() : limits(DefaultParseLimits()) {}

TParser::TParser(const uint8_t* data, uint64_t size)
    : TScanner(data, size), limits(DefaultParseLimits()) {}

TParser::TParser(const char* path) : TScanner(path), limits(DefaultParseLimits()) {}

TParser::~TParser() {
  pending_.Clear();
  CloseOutputFile();
  TLibFree(out_data_);
  PDFFree(code_buffer_);
  PDFFree(band_buffer_);
  delete filter_buffers_;
  // ReadDictionary leaves an unfinished dictionary here when the data runs out. The parser holds
  // that reference until a later one replaces it or the parser itself goes away.
  ReleaseObject(reinterpret_cast<SPDFObject**>(&dict_being_read));
}

// The list is made on first use and belongs to the parser, whose destructor deletes it; callers
// must not free it.
TFilterBufList* TParser::FilterBuffers() {
  if (filter_buffers_ == nullptr)
    filter_buffers_ = new TFilterBufList();
  return filter_buffers_;
}

SPDFObject* TParser::NextObject(int32_t number, int32_t generation, int reference_flag) {
  return ParseObject(NextSignificantToken(), number, generation, reference_flag);
}

// Dispatches on a token that the caller has already taken from the scanner, so the string and name
// readers start just past the opening character. The ref_flag goes down to nested values and
// matters where a reference turns up: with -2 the reference is not loaded and nullptr comes back.
// End of data gives a kObjEnd object, not nullptr.
SPDFObject* TParser::ParseObject(int token, int32_t number, int32_t generation, int ref_flag) {
  switch (token) {
    case kTokEnd:
      return new SPDFObject(-1, -1, kObjEnd, this);
    case kTokStray:
      // A byte that starts no object: step over it so that no caller stalls on it.
      ++pos_;
      return new SPDFObject(-1, -1, kObjNull, nullptr);
    case kTokNumber:
    case kTokMinus:
    case kTokPlus:
      // In this mode there is no look-ahead for "R", so "12 0 R" is not joined into a reference
      // and 12 comes back as a number.
      if (flags & kParseNumbersOnly)
        return ReadNumber(token);
      return ReadNumberOrReference(token, ref_flag);
    case kTokName:
      return TreatName(number, generation);
    case kTokHexOpen:
      return ReadHexString(number, generation);
    case kTokDictOpen:
      return ReadDictionary(number, generation, ref_flag);
    case kTokArrayOpen:
      return ReadArray(number, generation, ref_flag);
    case kTokStringOpen:
      return ReadLiteralString(number, generation);
    case kTokTrue:
    case kTokFalse:
      // Link mode applies to one value only, so a reader that makes a scalar value switches it off
      // again.
      flags &= ~kParseLinkValue;
      last_kind = kObjBool;
      return new SBoolObj(token == kTokTrue, number, generation, this);
    default:
      // A closer or nothing where an object was expected.
      return new SPDFObject(-1, -1, kObjNull, nullptr);
  }
}

SPDFObject* TParser::ParseObjectEx(int token,
                                   int reference_depth,
                                   int32_t number,
                                   int32_t generation,
                                   bool drop) {
  // One level is used up per nesting step, and references are loaded while the level is not
  // negative. With reference_depth 1, a reference read here is loaded (level 0), but one inside an
  // array read here gets level -1 and stays a stub. With 2, the array's direct references are
  // loaded too.
  const int depth = reference_depth - 1;
  switch (token) {
    case kTokStray:
      ++pos_;
      return nullptr;
    case kTokNumber:
    case kTokMinus:
    case kTokPlus:
      return ReadNumberOrStub(token, depth);
    case kTokDictOpen:
      return ReadDictionaryLight(nullptr, depth, number, generation, drop);
    case kTokArrayOpen:
      return ReadArrayLight(depth, number, generation, drop);
    default:
      // Containers and numbers were handled above, so only values without nested references, and
      // misplaced closers, get here. That is why a fixed flag of -1 is enough.
      return ParseObject(token, number, generation, -1);
  }
}

SPDFObject* TParser::ReadNumberOrStub(int sign_token, int reference_depth) {
  int32_t first = 0, second = 0;
  if (SPDFObject* number = NumberUnlessReference(sign_token, &first, &second))
    return number;
  flags &= ~kParseLinkValue;
  last_kind = kObjRef;
  // A stub needs no object table. Only the loading path below raises when there is none.
  if (reference_depth < 0)
    return new SIndirectObj(first, second, this);
  return LoadReferenced(first, second);
}

SArrayObj* TParser::ReadArrayLight(int reference_depth,
                                   int32_t number,
                                   int32_t generation,
                                   bool drop) {
  DepthGuard guard(&depth_, limits.nesting, pos_);
  auto* array = new SArrayObj(number, generation, this);
  try {
    for (;;) {
      const int token = NextToken();
      // "]" ends the array; so does the end of the data, where nothing else could.
      if (token == kTokArrayClose || token == kTokEnd)
        break;
      if (token == kTokNothing || token == kTokComment)
        continue;
      // A stray byte comes back as nullptr after being stepped over, so it adds no item to the
      // array.
      SPDFObject* item = ParseObjectEx(token, reference_depth, -1, -1, drop);
      if (item != nullptr)
        array->Append(item);
    }
  } catch (...) {
    ReleaseObject(array);
    throw;
  }
  // Each nested item has set last_kind to its own kind, so the array sets it after the loop.
  last_kind = kObjArray;
  return array;
}

// Stray bytes between entries are passed over one at a time. The step forward is what ends the
// loop, since the scanner stays on a stray byte.
int TParser::NextKeyToken() {
  for (;;) {
    const int token = NextSignificantToken();
    if (token != kTokStray)
      return token;
    ++pos_;
  }
}

const uint8_t* TParser::ReadEntryKey(int token, size_t* length, int* key_id) {
  // A bare word can also scan as a name token, so the byte at the token's start is checked as
  // well: a key without its slash raises error 7.
  if (token != kTokName || data_[token_start_] != '/')
    RaisePDFErrorNum(7, static_cast<int>(pos_));
  const uint8_t* key = ReadKeyWord(length);
  *key_id = LookupWord(key, *length);
  return key;
}

SDictObj* TParser::ReadDictionaryLight(SDictObj* dict,
                                       int reference_depth,
                                       int32_t number,
                                       int32_t generation,
                                       bool drop) {
  DepthGuard guard(&depth_, limits.nesting, pos_);
  // A dictionary passed in by the caller stays the caller's, even when reading fails; only one
  // made here is released on an exception. The number and generation are used only for one made
  // here.
  const bool made = dict == nullptr;
  if (made)
    dict = new SDictObj(number, generation, this);
  try {
    for (;;) {
      const int token = NextKeyToken();
      if (token == kTokDictClose || token == kTokEnd)
        break;
      size_t key_length = 0;
      int key_id = kNoKeyword;
      const uint8_t* key = ReadEntryKey(token, &key_length, &key_id);
      const int value_token = NextSignificantToken();
      // A closer where the value belongs ends the dictionary without that key.
      if (value_token == kTokDictClose || value_token == kTokEnd)
        break;
      SPDFObject* value = ParseObjectEx(value_token, reference_depth, -1, -1, drop);
      // With drop set, entries whose key is not a known keyword are left out. Their values still
      // have to be parsed first, because that is what moves the position on to the next key.
      if (drop && key_id == kNoKeyword) {
        ReleaseObject(value);
        continue;
      }
      dict->AddEntry(reinterpret_cast<const char*>(key), key_length, key_id, value);
      // The type is kept as a keyword id, taken from the value once the entry is in place.
      if (key_id == kKwType)
        dict->type_id = GetKeywordId(value);
    }
  } catch (...) {
    if (made)
      ReleaseObject(dict);
    throw;
  }
  last_kind = kObjDict;
  return dict;
}

// Turns a one-byte character code into Unicode by way of its glyph name. The code indexes
// glyph_names directly, so the table needs an entry, possibly null, for every code outside the two
// ranges that are returned unchanged.
uint16_t TParser::CnvEncUnicode(uint8_t code, const char* const* glyph_names) {
  if (glyph_names == nullptr)
    RaisePDFError(55, "TParser::CnvEncUnicode");
  // These codes map to themselves: 65 gives 65. Codes 96 and 45 fall outside both ranges and are
  // looked up by name.
  if ((code >= 46 && code <= 95) || (code >= 97 && code <= 126))
    return code;
  const char* name = glyph_names[code];
  ThreadContext* context = CurrentContext();
  TSortedList* list = context != nullptr ? UnicodeSortList(context) : nullptr;
  // A code without a glyph name, or a thread without the sorted name list, gives a space (32), as
  // does a name the list lacks.
  if (name == nullptr || list == nullptr)
    return 32;
  SGlyphUnicode key{0, name, static_cast<uint32_t>(std::strlen(name))};
  const int at = list->Find(&key);
  if (at < 0)
    return 32;
  return static_cast<const SGlyphUnicode*>(list->GetItem(at))->code;
}

// Reads the two integers in front of "obj": for "12 0 obj" the first pass stores 12 and the second
// 0. A signed number has a different token and raises error 12, as does a real.
void TParser::ReadObjectHeader(int32_t* number, int32_t* generation) {
  for (int i = 0; i < 2; ++i) {
    if (NextSignificantToken() != kTokNumber)
      RaisePDFErrorNum(12, static_cast<int>(pos_));
    size_t n;
    const uint8_t* w = ReadWord(&n);
    if (NumberKind(w, n) != 3)
      RaisePDFErrorNum(12, static_cast<int>(pos_));
    int32_t v = 0;
    // The sum has no overflow check. It relies on kind 3 being given only to digit runs that fit
    // an int32_t.
    for (size_t k = 0; k < n; ++k)
      v = v * 10 + (w[k] - '0');
    (i == 0 ? *number : *generation) = v;
  }
}

// Moves the parser to the offset and does not put the old position back; a caller that is in the
// middle of something else must save it.
SPDFObject* TParser::ReadIndirectObject(uint64_t offset) {
  SeekTo(offset);
  int32_t number = -1, generation = -1;
  ReadObjectHeader(&number, &generation);
  SkipWhiteSpace();
  SkipKeyword(kKwObj, 15, false);
  // Strings and streams nested in the object carry no number of their own and take these as their
  // decryption key input. The old values come back on both exits, so reading one object while
  // another is open leaves the outer one's numbers intact.
  const int32_t saved_number = current_number_, saved_generation = current_generation_;
  current_number_ = number;
  current_generation_ = generation;
  SPDFObject* object = nullptr;
  try {
    object = NextObject(number, generation, -1);
  } catch (...) {
    current_number_ = saved_number;
    current_generation_ = saved_generation;
    throw;
  }
  current_number_ = saved_number;
  current_generation_ = saved_generation;
  // Numbers are built with -1 for both fields, so in "12 0 obj 42 endobj" the 42 gets its 12 and 0
  // here. An object with other holders, or one that is itself a reference, must keep the identity
  // it already has.
  if (object != nullptr && object->IsDirect() && object->ref_count == 1) {
    object->number = number;
    object->generation = generation;
  }
  SkipWhiteSpace();
  SkipKeyword(kKwEndobj, 16, false);
  return object;
}

// Kind 3 makes a 32-bit integer, 4 a 64-bit one and 5 a real; any other word raises error 19. The
// digits are read without their sign, and a minus is applied to the finished object: "-7" is built
// as 7 and then negated.
SPDFObject* TParser::ReadNumber(int sign_token) {
  size_t n;
  const uint8_t* w = ReadWord(&n);
  const int kind = NumberKind(w, n);
  SPDFObject* result;
  if (kind == 3) {
    int32_t v = 0;
    for (size_t i = 0; i < n; ++i)
      v = v * 10 + (w[i] - '0');
    result = new SIntObj(v, -1, -1, this);
    last_kind = kObjInt;
  } else if (kind == 4) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      const uint64_t next = v * 10 + static_cast<uint64_t>(w[i] - '0');
      // Values too large stop at INT64_MAX instead of wrapping. The first test catches a v whose
      // multiplication by ten could wrap and make next look small; the second catches the rest.
      // For 9223372036854775808, v is 922337203685477580 before the last digit, next exceeds
      // INT64_MAX, and the result is 9223372036854775807. Further digits leave it there.
      v = (v > (UINT64_MAX - 9) / 10 || next > INT64_MAX) ? INT64_MAX : next;
    }
    result = new SInt64Obj(static_cast<int64_t>(v), -1, -1, this);
    last_kind = kObjInt64;
  } else if (kind == 5) {
    result = new SRealObj(ParseNumber(reinterpret_cast<const char*>(w), n, 0), -1, -1, this);
    last_kind = kObjReal;
  } else {
    RaisePDFErrorNum(19, static_cast<int>(pos_));
  }
  if (sign_token == kTokMinus)
    NegateNumber(result);
  flags &= ~kParseLinkValue;
  return result;
}

SPDFObject* TParser::ReadNumberOrReference(int sign_token, int reference_flag) {
  int32_t first = 0, second = 0;
  if (SPDFObject* number = NumberUnlessReference(sign_token, &first, &second))
    return number;
  // The mode is copied before it is cleared, since the choice between a stub and a loaded object
  // below depends on it.
  const bool link = (flags & kParseLinkValue) != 0;
  flags &= ~kParseLinkValue;
  last_kind = kObjRef;
  // The caller asked for references to be passed over. The three words have been consumed, so
  // reading goes on after "R".
  if (reference_flag == -2)
    return nullptr;
  if (link || (flags & kParseNoLoad) || object_table == nullptr) {
    // The outer test also lets in a missing object table. Without link or no-load mode the caller
    // expects the real object, so this raises an error rather than handing out a stub.
    if (!link && !(flags & kParseNoLoad) && object_table == nullptr)
      RaisePDFErrorNum(18, first);
    return new SIndirectObj(first, second, this);
  }
  return LoadReferenced(first, second);
}

// Returns the number object, or nullptr when the text is a reference; only then do both outputs
// hold its object number and generation. A signed number cannot start a reference and skips the
// look-ahead.
SPDFObject* TParser::NumberUnlessReference(int sign_token, int32_t* first, int32_t* second) {
  if (sign_token != kTokNumber)
    return ReadNumber(sign_token);
  switch (ScanIntegerOrReference(first, second)) {
    case IntegerScan::kOther:
      return ReadNumber(sign_token);
    case IntegerScan::kInteger:
      return PlainInteger(*first);
    case IntegerScan::kReference:
      break;
  }
  return nullptr;
}

// Does not return nullptr: a missing table and an object that cannot be found both raise error 18
// with the object number in place of an offset.
SPDFObject* TParser::LoadReferenced(int32_t first, int32_t second) {
  if (object_table == nullptr)
    RaisePDFErrorNum(18, first);
  SPDFObject* loaded = object_table->LoadObject(first, second);
  if (loaded == nullptr)
    RaisePDFErrorNum(18, first);
  return loaded;
}

// Looks up to three words ahead. "12 0 R" gives kReference with 12 and 0. In "12 0 5" the third
// word is no "R", so the scan goes back to just after 12 and reports kInteger; 0 and 5 are read by
// later calls. On kInteger, second may have been written and means nothing.
TParser::IntegerScan TParser::ScanIntegerOrReference(int32_t* first, int32_t* second) {
  const uint64_t start = pos_;
  size_t n;
  const uint8_t* w = ReadWord(&n);
  if (NumberKind(w, n) != 3) {
    // The word is given back whole, because ReadNumber reads it again from its first digit.
    pos_ = start;
    return IntegerScan::kOther;
  }
  *first = 0;
  for (size_t i = 0; i < n; ++i)
    *first = *first * 10 + (w[i] - '0');
  MarkPushback();
  size_t n2;
  const uint8_t* w2 = ReadWord(&n2);
  if (NumberKind(w2, n2) == 3) {
    *second = 0;
    for (size_t i = 0; i < n2; ++i)
      *second = *second * 10 + (w2[i] - '0');
    size_t n3;
    const uint8_t* w3 = ReadWord(&n3);
    if (n3 != 0 && w3[0] == 'R')
      return IntegerScan::kReference;
  }
  PushBack();
  return IntegerScan::kInteger;
}

SPDFObject* TParser::PlainInteger(int32_t first) {
  flags &= ~kParseLinkValue;
  last_kind = kObjInt;
  return new SIntObj(first, -1, -1, this);
}

namespace {

// A growable byte collector: short strings, the most of any content, stay in the collector
// itself; longer ones move to the thread heap.
struct ByteCollector {
  uint8_t inline_bytes[128];
  uint8_t* data = inline_bytes;
  size_t size = 0, capacity = sizeof inline_bytes;
  ByteCollector() = default;
  // A copy's data pointer would aim at the other collector's inline bytes, or both would free the
  // same heap block.
  ByteCollector(const ByteCollector&) = delete;
  ByteCollector& operator=(const ByteCollector&) = delete;
  ~ByteCollector() {
    if (data != inline_bytes)
      PDFFree(data);
  }
  void Put(uint8_t b) {
    // Capacity doubles, 128 to 256 to 512. The fields change only after the new block is filled,
    // so an allocation that throws leaves the collector usable and its destructor correct.
    if (size == capacity) {
      const size_t fresh = capacity * 2;
      auto* grown = static_cast<uint8_t*>(PDFAlloc(fresh));
      std::memcpy(grown, data, size);
      if (data != inline_bytes)
        PDFFree(data);
      data = grown;
      capacity = fresh;
    }
    data[size++] = b;
  }
};

}  // namespace

// Builds the string object for both string syntaxes and decrypts it when the document is
// encrypted. The bytes may sit in a caller's stack buffer and the decrypted copy is freed below,
// so SStringObj must not keep the pointer it is given.
SPDFObject* TParser::MakeString(const uint8_t* bytes,
                                size_t n,
                                int32_t number,
                                int32_t generation,
                                bool hex) {
  // A string inside an array or dictionary arrives with -1 and is decrypted under the enclosing
  // indirect object's numbers. Outside any object num stays -1, and the bytes are taken as they
  // are.
  const int32_t num = number != -1 ? number : current_number_;
  const int32_t gen = generation != -1 ? generation : current_generation_;
  SStringObj* s;
  if (decryptor != nullptr && decryptor->IsEnabled() && num != -1) {
    // The extra byte keeps the request above zero for an empty string.
    uint8_t* plain = static_cast<uint8_t*>(PDFAlloc(n + 1));
    try {
      decryptor->DecryptString(num, gen, bytes, n, plain);
      s = new SStringObj(kObjString, plain, n, number, generation, this, hex);
    } catch (...) {
      PDFFree(plain);
      throw;
    }
    PDFFree(plain);
  } else {
    s = new SStringObj(kObjString, bytes, n, number, generation, this, hex);
  }
  s->parent_number = current_number_;
  s->parent_generation = current_generation_;
  last_kind = kObjString;
  return s;
}

// Starts just past the opening parenthesis, hence a depth of 1. Balanced inner parentheses belong
// to the text: "(a(b)c)" gives a(b)c. Data that ends before the matching closer raises error 86.
SPDFObject* TParser::ReadLiteralString(int32_t number, int32_t generation) {
  ByteCollector out;
  int depth = 1;
  auto store = [&](uint8_t b) {
    if (out.size >= kMaxLiteral)
      RaisePDFError(22, "TScanner::CheckForMaxStrLen");
    out.Put(b);
  };
  for (;;) {
    if (pos_ >= size_)
      RaisePDFError(86, "TScanner::CheckForLimit");
    const uint8_t c = data_[pos_++];
    if (c == '(') {
      ++depth;
      store(c);
    } else if (c == ')') {
      if (--depth == 0)
        break;
      store(c);
    } else if (c == '\\') {
      const uint8_t e = At(pos_);
      if (pos_ >= size_)
        RaisePDFError(86, "TScanner::CheckForLimit");
      ++pos_;
      switch (e) {
        case 'n':
          store('\n');
          break;
        case 'r':
          store('\r');
          break;
        case 't':
          store('\t');
          break;
        case 'b':
          store('\b');
          break;
        case 'f':
          store('\f');
          break;
        case '\r':
        case '\n':
        case ' ':
          // The step back lets SkipLineBreaks start on the break itself. Nothing is stored, so a
          // line split by a backslash is joined.
          --pos_;
          SkipLineBreaks();
          break;
        default:
          if (e >= '0' && e <= '7') {
            int v = e - '0';
            // At most two more octal digits follow the first: "\1012" is 65 and then the character
            // 2. Only the low eight bits are kept, so "\777" (511) is stored as 255.
            for (int k = 0; k < 2 && At(pos_) >= '0' && At(pos_) <= '7' && pos_ < size_; ++k)
              v = v * 8 + (data_[pos_++] - '0');
            store(static_cast<uint8_t>(v & 0xFF));
          } else {
            // The backslash is dropped and the character kept. Escaped parentheses and backslashes
            // come through here too, without touching the depth.
            store(e);
          }
          break;
      }
    } else {
      store(c);
    }
  }
  // The loop took the closing parenthesis itself, so the count of open strings is lowered by hand.
  if (open_string_ > 0)
    --open_string_;
  return MakeString(out.data, out.size, number, generation, false);
}

// Works in two passes: the first finds ">" and refuses anything but hex digits and white space,
// the second builds the bytes. An empty pair of brackets gives an empty string.
SPDFObject* TParser::ReadHexString(int32_t number, int32_t generation) {
  const uint64_t start = pos_;
  for (;;) {
    if (pos_ >= size_)
      RaisePDFError(86, "TScanner::CheckForLimit");
    const uint8_t c = data_[pos_];
    if (c == '>')
      break;
    if (!IsWhite(c) && win::HexDigit(c) < 0)
      RaisePDFErrorNum(20, static_cast<int>(pos_));
    ++pos_;
  }
  const uint64_t end = pos_;
  ++pos_;
  if (open_hex_ > 0)
    --open_hex_;
  ByteCollector out;
  int high = -1;
  for (uint64_t p = start; p < end; ++p) {
    const int v = win::HexDigit(data_[p]);
    // Only white space can get here, as the first pass has refused other bytes; it may even split
    // a digit pair.
    if (v < 0)
      continue;
    if (high < 0) {
      high = v;
    } else {
      out.Put(static_cast<uint8_t>(high * 16 + v));
      high = -1;
    }
  }
  // A missing last digit counts as 0: 901FA becomes the bytes 90, 1F and A0.
  if (high >= 0)
    out.Put(static_cast<uint8_t>(high * 16));
  return MakeString(out.data, out.size, number, generation, true);
}

SPDFObject* TParser::TreatName(int32_t number, int32_t generation) {
  // True for a name written with its slash, where the scanner stands one byte past it. Bare words
  // also arrive as name tokens and are marked as such below.
  const bool slash = token_start_ < size_ && data_[token_start_] == '/' && pos_ == token_start_ + 1;
  const uint64_t start = pos_;
  bool hash = false;
  while (pos_ < size_) {
    const uint8_t c = data_[pos_];
    if (c <= 0x20 || c >= 0x7F || IsDelimiter(c))
      break;
    if (c == '#')
      hash = true;
    ++pos_;
  }
  if (pos_ == start)
    RaisePDFError(141, "TParser::TreatName");
  // The flag describes the latest name only, so it is cleared as well as set.
  if (hash)
    flags |= kParseNameHasHash;
  else
    flags &= ~kParseNameHasHash;
  SPDFObject* name = MakeKeyObject(data_ + start, pos_ - start, number, generation);
  // The cast covers both results of MakeKeyObject, so SKeyWordObj has to remain a kind of
  // SStringObj.
  static_cast<SStringObj*>(name)->bare = !slash;
  return name;
}

SPDFObject* TParser::MakeKeyObject(const uint8_t* text,
                                   size_t n,
                                   int32_t number,
                                   int32_t generation) {
  const int id = LookupWord(text, n);
  if (id != kNoKeyword) {
    last_kind = kObjKeyword;
    return new SKeyWordObj(text, n, number, generation, this, id);
  }
  // A name without escapes is its text.
  if (std::memchr(text, '#', n) == nullptr) {
    SPDFObject* plain = new SStringObj(kObjName, text, n, number, generation, this);
    last_kind = kObjName;
    return plain;
  }
  // Decoded names are never longer than their text.
  auto* decoded = static_cast<uint8_t*>(PDFAlloc(n + 1));
  size_t m = 0;
  for (size_t i = 0; i < n; ++i) {
    // Both digits must lie inside the text. In "A#20B" the escape becomes a space; in "A#2" and
    // "A#GG" the "#" is kept as an ordinary character.
    if (text[i] == '#' && i + 2 < n && win::HexDigit(text[i + 1]) >= 0 &&
        win::HexDigit(text[i + 2]) >= 0) {
      decoded[m++] =
          static_cast<uint8_t>(win::HexDigit(text[i + 1]) * 16 + win::HexDigit(text[i + 2]));
      i += 2;
    } else {
      decoded[m++] = text[i];
    }
  }
  SPDFObject* name;
  try {
    name = new SStringObj(kObjName, decoded, m, number, generation, this);
  } catch (...) {
    PDFFree(decoded);
    throw;
  }
  PDFFree(decoded);
  last_kind = kObjName;
  return name;
}

SArrayObj* TParser::ReadArray(int32_t number, int32_t generation, int reference_flag) {
  DepthGuard guard(&depth_, limits.nesting, pos_);
  auto* array = new SArrayObj(number, generation, this);
  // Each item clears the link mode when it is read. It is remembered here and set again before
  // every item, so that all references in a linked array stay stubs.
  const bool link = (flags & kParseLinkValue) != 0;
  try {
    for (;;) {
      const int token = NextToken();
      if (token == kTokEnd || token == kTokArrayClose || token == kTokDictClose)
        break;
      if (token == kTokNothing || token == kTokComment || token == kTokHexClose ||
          token == kTokStringClose)
        continue;
      if (token == kTokStray) {
        ++pos_;
        continue;
      }
      // Once the token has used up the data, no "]" can follow, so this is reported as end of
      // data.
      if (pos_ >= size_)
        RaisePDFError(86, "TScanner::CheckForLimit");
      if (link)
        flags |= kParseLinkValue;
      SPDFObject* item = ParseObject(token, -1, -1, reference_flag);
      // A reference passed over under flag -2 still takes its place as a null, so the array keeps
      // its item count and positions.
      if (item == nullptr)
        item = new SPDFObject(-1, -1, kObjNull, nullptr);
      array->Append(item);
    }
  } catch (...) {
    ReleaseObject(array);
    throw;
  }
  flags &= ~kParseLinkValue;
  last_kind = kObjArray;
  return array;
}

int TParser::TreatKeyName(int key_id, SDictObj* dict) {
  switch (key_id) {
    case 50:   // Contents
    case 128:  // Kids
      // ReadDictionary does not load references under these two keys. The place just after the key
      // is noted so that the value can be found again later.
      dict->saved_token_start = static_cast<int64_t>(token_start_);
      dict->saved_position = static_cast<int64_t>(pos_);
      break;
    case 151:  // Next
    case 167:  // Parent
    case 171:  // Prev
      // These entries point sideways or back up a tree. Loading them while their target is itself
      // being read could go round without end, so they are read as stubs.
      flags |= kParseLinkValue;
      break;
    default:
      break;
  }
  return key_id;
}

namespace {

// Owns one object reference until it is handed on.
struct ReleaseObjectFn {
  void operator()(SPDFObject* object) const { ReleaseObject(object); }
};
using ObjectHolder = std::unique_ptr<SPDFObject, ReleaseObjectFn>;

}  // namespace

// Reads entries until a closer, then checks whether a stream follows. A damaged value costs only
// its own entry. End of data keeps the partial dictionary in dict_being_read and rethrows; other
// failures that leave the loop release it.
SPDFObject* TParser::ReadDictionary(int32_t number, int32_t generation, int parent_key_id) {
  DepthGuard guard(&depth_, limits.nesting, pos_);
  auto* dict = new SDictObj(number, generation, this);
  const uint8_t* key = nullptr;
  size_t key_length = 0;
  int key_id = kNoKeyword;
  // False only between reading a key and finishing its value. The end-of-data handler uses it to
  // tell whether a key is still waiting for an entry.
  bool value_made = true;
  try {
    for (;;) {
      const int token = NextKeyToken();
      if (token == kTokDictClose || token == kTokEnd)
        break;
      if (token == kTokArrayClose) {
        // The enclosing array's closer ends this dictionary and is left for the array.
        pos_ = token_start_;
        // The scanner will meet the same "]" again, so the count of open arrays is raised to
        // match.
        ++open_array_;
        break;
      }
      key = ReadEntryKey(token, &key_length, &key_id);
      value_made = false;
      // AddEntry may have succeeded before TreatKey fails. With four entries here and a failure on
      // the fifth, the handler cuts the list back to four.
      const uint32_t before = dict->entries.size();
      try {
        TreatKeyName(key_id, dict);
        // The key object belongs to this call until its entry holds it: a value that fails,
        // or data that ends where the value belongs, releases it.
        ObjectHolder key_object(MakeKeyObject(key, key_length, -1, -1));
        const int value_token = NextSignificantToken();
        if (value_token == kTokDictClose || value_token == kTokArrayClose ||
            value_token == kTokEnd) {
          // A closer where a value belongs ends the dictionary; an array's closer is left
          // for the array.
          key_object.reset();
          flags &= ~kParseLinkValue;
          if (value_token == kTokArrayClose) {
            pos_ = token_start_;
            ++open_array_;
          }
          break;
        }
        // -2 leaves references under these keys unloaded, and their entries get a null value.
        const int flag = (key_id == 50 || key_id == 128 || key_id == 144) ? -2 : -1;
        SPDFObject* value = ParseObject(value_token, -1, -1, flag);
        value_made = true;
        flags &= ~kParseLinkValue;
        // Names are stored decoded; the key text is the name's own bytes.
        const auto* k = static_cast<const SStringObj*>(key_object.get());
        const int index =
            dict->AddEntry(reinterpret_cast<const char*>(k->data), k->length, key_id, value);
        SDictEntry* entry = dict->entries[static_cast<uint32_t>(index)];
        // From here the entry holds the key object. The release comes after AddEntry because k
        // still reads from the object there.
        entry->key_object = key_object.release();
        if (value != nullptr && value->type == kObjString) {
          value->parent_number = current_number_;
          value->parent_generation = current_generation_;
        }
        dict->TreatKey(parent_key_id, key_id, entry);
      } catch (const TLibException&) {
        // Library errors, end of data among them, concern the whole parse, so they pass the
        // per-entry recovery below. This handler must stay ahead of the one for TException.
        throw;
      } catch (const TException&) {
        // A damaged value loses its entry; the other entries remain.
        flags &= ~kParseLinkValue;
        while (dict->entries.size() > before) {
          dict->entries.DropLast();
        }
        value_made = true;
        SkipToNextKey();
      }
    }
  } catch (const TLibException& e) {
    if (e.code() == kMixLibError && e.subcode() == kLibEndOfFile) {
      // The key whose value was cut off is kept with a null value, so the partial dictionary shows
      // how far reading got.
      if (!value_made && key != nullptr)
        dict->AddEntry(reinterpret_cast<const char*>(key), key_length, key_id, nullptr);
      // With nested dictionaries each outer level replaces the inner one as the exception passes
      // through, so the outermost is the one left.
      ReleaseObject(reinterpret_cast<SPDFObject**>(&dict_being_read));
      dict_being_read = dict;
      throw;
    }
    ReleaseObject(dict);
    // Other library errors keep their code but are raised again as PDF errors with the current
    // position.
    RaisePDFErrorNum(e.code(), static_cast<int>(pos_));
  } catch (const TException&) {
    ReleaseObject(dict);
    throw;
  } catch (const std::bad_alloc&) {
    ReleaseObject(dict);
    throw;
  } catch (...) {
    ReleaseObject(dict);
    RaisePDFErrorNum(90, static_cast<int>(pos_));
  }
  last_kind = kObjDict;
  MarkPushback();
  SkipWhiteSpace();
  const int next = LookupWord(data_ + pos_, 0);
  if (next == kKwEndobj) {
    // The keyword is left in place, as ReadIndirectObject skips it itself.
    PushBack();
  } else if (next == kKwStream) {
    try {
      return ReadStreamBody(dict, number, generation);
    } catch (...) {
      ReleaseObject(dict);
      throw;
    }
  }
  return dict;
}

namespace {

// Keyword ids of the image entries read here.
constexpr int kKeyBitsPerComponent = 18;
constexpr int kKeyHeight = 112;
constexpr int kKeyImage = 116;
constexpr int kKeySubtype = 199;
constexpr int kKeyWidth = 215;

// The fewest bytes an image stream's samples take, as its dictionary declares them (one
// component per sample at least); 0 for other streams and for sizes given by reference.
uint64_t DeclaredImageBytes(const SDictObj* dict) {
  const SPDFObject* subtype = dict->FindEntry(kKeySubtype);
  if (subtype == nullptr || GetKeywordId(subtype) != kKeyImage)
    return 0;
  uint64_t size[3] = {};
  const int keys[3] = {kKeyWidth, kKeyHeight, kKeyBitsPerComponent};
  for (int i = 0; i < 3; ++i) {
    const SPDFObject* v = dict->FindEntry(keys[i]);
    // A missing, indirect, non-integer or non-positive size gives 0, which does not exceed the
    // limit, so such an image goes on to be decoded.
    if (v == nullptr || v->type != kObjInt || GetNumberObj(v) <= 0)
      return 0;
    size[i] = uint64_t(GetNumberObj(v));
  }
  // Bits are rounded up to whole bytes: 10 by 10 at 1 bit is 100 bits, and 107 / 8 gives 13.
  // Depths above 16 count as 16.
  return (size[0] * size[1] * std::min<uint64_t>(size[2], 16) + 7) / 8;
}

}  // namespace

SPDFObject* TParser::ReadStreamBody(SDictObj* dict, int32_t number, int32_t generation) {
  pos_ += 6;  // "stream"
  // Accepts CR LF, a lone CR or a lone LF, and no more than one break, since a further one may
  // already be stream data.
  if (At(pos_) == '\r') {
    ++pos_;
    if (At(pos_) == '\n')
      ++pos_;
  } else if (At(pos_) == '\n') {
    ++pos_;
  }
  // The steps above can pass the end of the data. Without the clamp the subtraction below would
  // wrap to a huge remainder.
  const uint64_t start = pos_ > size_ ? size_ : pos_;
  const uint64_t left = size_ - start;
  // The negative test has to come first, because the cast would turn -1 into a huge value. A
  // length equal to what is left is refused too, as no "endstream" could follow.
  if (dict->length < 0 || static_cast<uint64_t>(dict->length) >= left)
    RaisePDFErrorNum(24, static_cast<int>(start));
  const size_t raw_length = static_cast<size_t>(dict->length);
  // An image whose samples could not be decoded within the limit is refused before its data
  // are: decoding them up to the limit costs seconds and hundreds of megabytes for nothing.
  if (DeclaredImageBytes(dict) > limits.decoded_bytes)
    RaisePDFError(75, "image samples declared beyond the decode limit");
  const int32_t num = number != -1 ? number : current_number_;
  const int32_t gen = generation != -1 ? generation : current_generation_;
  size_t decoded_length = 0;
  const char* damage = nullptr;
  uint8_t* decoded =
      DecodeStream(dict, num, gen, data_ + start, raw_length, &decoded_length, &damage);
  SStreamObj* stream;
  try {
    stream = new SStreamObj(decoded, decoded_length, number, generation, this, false, true);
  } catch (...) {
    // The buffer is freed here only if the constructor throws; after that it is the stream's.
    PDFFree(decoded);
    throw;
  }
  stream->CopyAttributes(dict);
  // Decoding can yield data and still report damage. The report goes along with the stream instead
  // of being raised.
  stream->damage = damage;
  ReleaseObject(dict);
  // The position comes from the declared length, whatever the filters did with the parser they
  // were given.
  pos_ = start + raw_length;
  SkipLineBreaks();
  SkipKeyword(kKwEndstream, 27, false);
  last_kind = kObjStream;
  return stream;
}

// Runs the dictionary's filters over the raw bytes, with the decode limit passed in the context.
// The buffer returned is not null and is the caller's to free with PDFFree; a chain without a
// result raises error 29. The damage pointer may be null.
uint8_t* TParser::DecodeStream(SDictObj* dict,
                               int32_t number,
                               int32_t generation,
                               const uint8_t* raw,
                               size_t length,
                               size_t* decoded_length,
                               const char** damage) {
  SFilterContext context;
  context.parser = this;
  context.dict = dict;
  context.number = number;
  context.generation = generation;
  context.limit = limits.decoded_bytes;
  uint8_t* result = RunFilterChain(&context, raw, length, decoded_length);
  if (result == nullptr)
    RaisePDFErrorNum(29, static_cast<int>(pos_));
  if (damage != nullptr)
    *damage = context.damage;
  return result;
}

}  // namespace pdf
