// The scanner, parser and serialiser of PDF objects.
#include <gtest/gtest.h>

#include <malloc.h>

#include <clocale>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "pdf/core/document/Names.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/Keywords.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/runtime/ThreadContext.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

std::vector<int> Tokens(const std::string& text) {
  TScanner s(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  std::vector<int> out;
  try {
    for (int i = 0; i < 20; ++i) {
      const int t = s.NextToken();
      out.push_back(t);
      if (t == kTokNumber || t == kTokStray) {
        size_t n;
        s.ReadWord(&n);
      } else if (t == kTokName && text[s.TokenStart()] != '/') {
        s.ScanWord();
      }
    }
  } catch (const TException&) {
  }
  return out;
}

TEST(Scanner, TokenKinds) {
  struct Case {
    const char* text;
    std::vector<int> tokens;
  } cases[] = {
      {"%%EOF", {0}},
      {"%%EOF \n1", {0, 2}},
      {"%%EOFX\n1", {19, 2}},
      {"%PDF-1.4\n1", {19, 2}},
      {"trueish falsely", {15, 16}},
      {"nullx", {6}},
      {"))", {-1, -1}},
      {">>", {-1}},
      {"+5", {18, 2}},
      {"-.5", {17, 2}},
      {"<< >> [ ] ( <", {9, 10, 11, 12, 13, 7}},
      {"{", {1}},
  };
  for (const Case& c : cases) {
    std::vector<int> got = Tokens(c.text);
    got.resize(std::min(got.size(), c.tokens.size()));
    EXPECT_EQ(got, c.tokens) << c.text;
  }
}

TEST(Scanner, NumberKindsAndPushback) {
  auto kind = [](const char* t) {
    return TScanner::NumberKind(reinterpret_cast<const uint8_t*>(t), std::strlen(t));
  };
  EXPECT_EQ(kind("2147483647"), 3);
  EXPECT_EQ(kind("2147483648"), 4);
  EXPECT_EQ(kind("00000000001"), 4);
  EXPECT_EQ(kind("1.2.3"), 1);
  EXPECT_EQ(kind("1e5"), 1);
  EXPECT_EQ(kind("1.5"), 5);
  const std::string text = "1 2";
  TScanner s(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  size_t n;
  s.MarkPushback();
  s.ReadWord(&n);
  s.PushBack();
  try {
    s.PushBack();
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 21);
  }
}

TEST(Scanner, NeverReadsPastTheData) {
  // The data ends inside white space and words: every read stops at the end.
  const char* texts[] = {" ", "abc", "%", "/", "(", "<", "<<", "1 0", "tru"};
  for (const char* t : texts) {
    std::vector<uint8_t> exact(t, t + std::strlen(t));
    TParser p(exact.data(), exact.size());
    try {
      for (int i = 0; i < 8; ++i)
        ReleaseObject(p.NextObject(-1, -1, -1));
    } catch (const TException&) {
    }
  }
}

// A fake object table: objects given as text by number.
class FakeTable : public IObjectTable {
 public:
  std::map<int, std::string> texts;
  std::map<int, SPDFObject*> cache;
  std::vector<TParser*> parsers;
  ~FakeTable() override {
    for (TParser* p : parsers)
      delete p;
  }
  SPDFObject* LoadObject(int32_t number, int32_t generation) override {
    if (generation != 0)
      RaisePDFErrorNum(14, number);
    auto c = cache.find(number);
    if (c != cache.end()) {
      c->second->AddRef();
      return c->second;
    }
    auto it = texts.find(number);
    if (it == texts.end())
      RaisePDFErrorNum(18, number);
    auto* p = new TParser(reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size());
    parsers.push_back(p);
    p->object_table = this;
    SPDFObject* o = p->NextObject(number, generation, -1);
    o->number = number;
    o->generation = generation;
    cache[number] = o;
    return o;
  }
  void Forget(SPDFObject* object) override {
    for (auto it = cache.begin(); it != cache.end(); ++it)
      if (it->second == object) {
        cache.erase(it);
        return;
      }
  }
};

struct Parsed {
  std::string text;
  TParser parser;
  SPDFObject* object = nullptr;
  explicit Parsed(const std::string& t, IObjectTable* table = nullptr, uint32_t flags = 0)
      : text(t), parser(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {
    parser.object_table = table;
    parser.flags = flags;
    object = parser.NextObject(-1, -1, -1);
  }
  ~Parsed() { ReleaseObject(object); }
};

std::string Bytes(const SPDFObject* o) {
  auto* s = static_cast<const SStringObj*>(o);
  return std::string(reinterpret_cast<const char*>(s->data), s->length);
}

// Target names become UTF-8 paths: narrow ones as they are, wide ones (UTF-16LE) up to their
// terminator, a surrogate without its partner as U+FFFD with the unit after it kept, as the
// platform names the files it opens.
TEST(Names, TargetPaths) {
  struct Case {
    std::u16string wide;
    std::string path;
  };
  const Case cases[] = {
      {u"dir/Caf\u00E9 \U0001F600.pdf", "dir/Caf\xC3\xA9 \xF0\x9F\x98\x80.pdf"},
      {std::u16string{u'a', u'b', 0, u'c'}, "ab"},
      {std::u16string{u'a', char16_t{0xD800}}, "a\xEF\xBF\xBD"},
      {std::u16string{char16_t{0xDC00}, u'z'}, "\xEF\xBF\xBDz"},
      {std::u16string{char16_t{0xD800}, u'A'},
       "\xEF\xBF\xBD"
       "A"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    for (const char16_t unit : c.wide) {
      bytes.push_back(static_cast<uint8_t>(unit));
      bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    char* path = TargetPath(bytes.data(), static_cast<uint32_t>(bytes.size()), true);
    EXPECT_EQ(std::string(path), c.path);
    PDFFree(path);
  }
  const std::string narrow = "dir/plain.pdf";
  char* path = TargetPath(reinterpret_cast<const uint8_t*>(narrow.data()),
                          static_cast<uint32_t>(narrow.size()), false);
  EXPECT_EQ(std::string(path), narrow);
  PDFFree(path);
}

TEST(Parser, Strings) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {
      {"(a\\)b)", "a)b"}, {"(a(b)c)", "a(b)c"}, {"(\\101)", "A"},
      {"(\\12x)", "\nx"}, {"(\\q)", "q"},       {"(ab\\\ncd)", "abcd"},
      {"<41 42>", "AB"},  {"<414>", "A@"},      {"(\\0053)", std::string("\0053", 2)},
  };
  for (const Case& c : cases) {
    Parsed p(c.text);
    ASSERT_EQ(p.object->type, kObjString) << c.text;
    EXPECT_EQ(Bytes(p.object), c.bytes) << c.text;
  }
  Parsed hex("<41 42>");
  EXPECT_TRUE(static_cast<SStringObj*>(hex.object)->from_hex);
}

// Numeric arrays fill at most their field; name arrays and string data check their items.
TEST(Parser, CheckedArrayReaders) {
  Parsed numbers("[1 2.5 3 4 5 6 7 8 9 10]");
  float field[3] = {0, 0, 0};
  EXPECT_EQ(GetRealArrayChecked(field, 3, numbers.object, "ctx"), 3u);
  EXPECT_EQ(field[1], 2.5f);
  auto code = [](auto run) {
    try {
      run();
    } catch (const TException& e) {
      return e.code();
    }
    return -1;
  };
  Parsed bad("[1 /x]");
  EXPECT_EQ(code([&] { GetRealArrayChecked(field, 3, bad.object, "ctx"); }), 25);
  Parsed names("[/Cyan (Magenta) <59>]");
  TStringList list(4, kNoMax, nullptr);
  GetNameArray(&list, names.object, "ctx");
  ASSERT_EQ(list.GetCount(), 3u);
  EXPECT_STREQ(static_cast<char*>(list.GetItem(2)), "Y");
  EXPECT_EQ(code([&] { GetNameArray(&list, numbers.object, "ctx"); }), 25);
  EXPECT_EQ(code([&] { GetNameArray(&list, nullptr, "ctx"); }), 25);
  uint32_t length = 0;
  bool hex = false;
  Parsed text("<4142>");
  const uint8_t* bytes = GetStringData(text.object, &length, &hex);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes), length), "AB");
  EXPECT_TRUE(hex);
  EXPECT_EQ(code([&] { GetStringData(numbers.object, &length, &hex); }), 25);
}

TEST(Parser, NamesNumbersAndArrays) {
  Parsed a("/A#42");
  EXPECT_EQ(a.object->type, kObjName);
  EXPECT_EQ(Bytes(a.object), "AB");
  Parsed t("/Type");
  EXPECT_EQ(GetKeywordId(t.object), 207);
  Parsed t41("/Type#41");
  EXPECT_EQ(GetKeywordId(t41.object), 207);
  EXPECT_EQ(Bytes(t41.object), "Type#41");
  Parsed big("-2147483649");
  ASSERT_EQ(big.object->type, kObjInt64);
  EXPECT_EQ(static_cast<SInt64Obj*>(big.object)->value, -2147483649LL);
  Parsed half("-.5");
  ASSERT_EQ(half.object->type, kObjReal);
  EXPECT_FLOAT_EQ(static_cast<SRealObj*>(half.object)->value, -0.5f);
  Parsed arr("[5 6 7 } null]");
  auto* array = static_cast<SArrayObj*>(arr.object);
  ASSERT_EQ(array->Count(), 4u);
  EXPECT_EQ(GetNumberObj(array->items[2]), 7);
  EXPECT_EQ(GetKeywordId(array->items[3]), kKwNull);
  try {
    Parsed empty("/ ");
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 141);
  }
}

TEST(Parser, ReferencesLoadOrStay) {
  FakeTable table;
  table.texts[12] = "<< /Type /Font >>";
  Parsed font("<< /Font 12 0 R /Parent 12 0 R /Kids [1 0 R] /X [5 6 7] >>", &table);
  auto* d = static_cast<SDictObj*>(font.object);
  EXPECT_EQ(d->FindEntry(93)->type, kObjDict);
  SPDFObject* parent = d->FindEntry(167);
  ASSERT_EQ(parent->type, kObjRef);
  EXPECT_EQ(static_cast<SIndirectObj*>(parent)->target->number, 12);
  // Kids are read later: no reference is made or loaded.
  EXPECT_EQ(ExpectArray(d->FindEntry(128))->items[0]->type, kObjNull);
  try {
    Parsed missing("<< /Font 13 0 R >>", &table);
    EXPECT_EQ(static_cast<SDictObj*>(missing.object)->entries.size(), 0u);
  } catch (const TException&) {
    FAIL();
  }
  // The loaded object is shared with the cache and counted once more.
  EXPECT_EQ(table.cache[12]->ref_count, 1);
}

TEST(Parser, DamagedDictionaries) {
  try {
    // A value that raises loses its entry; stray bytes and closers do not stall the reader.
    Parsed d("<< /Length (x) /A 1 * /B 2 /Filter /RL /C 3 >>");
    auto* dict = static_cast<SDictObj*>(d.object);
    EXPECT_EQ(dict->FindEntry(135), nullptr);
    ASSERT_EQ(dict->entries.size(), 3u);
    // A closer where a value belongs ends the dictionary.
    Parsed closer("[<< /A ] 1]");
    EXPECT_EQ(ExpectArray(closer.object)->Count(), 1u);
    Parsed rot("<< /Rotate -90 >>");
    EXPECT_EQ(static_cast<SDictObj*>(rot.object)->rotate, 270);
    Parsed rot2("<< /Rotate 450 /Width 3.7 >>");
    EXPECT_EQ(static_cast<SDictObj*>(rot2.object)->rotate, 450);
    EXPECT_EQ(static_cast<SDictObj*>(rot2.object)->width, 3);
  } catch (const TException& e) {
    FAIL() << e.code() << " " << e.GetMessage();
  }
}

// Parses a fuzzed input (nested dictionaries whose data ends after a key) as the object
// fuzzer does, many times: what the parser made before it failed must all be released.
TEST(Parser, FailedDictionaryReleasesItsKeys) {
  const std::string input =
      tsl::testing::ReadFile(tsl::testing::TestDataPath("pdf/damaged/pdf-dictionary-leak.bin"));
  ASSERT_FALSE(input.empty());
  const auto parse_all = [&] {
    TParser parser(reinterpret_cast<const uint8_t*>(input.data()) + 1, input.size() - 1);
    parser.flags |= kParseNoLoad;
    for (int i = 0; i < 64; ++i) {
      SPDFObject* object = nullptr;
      try {
        object = parser.NextObject(-1, -1, -1);
        const bool end = object == nullptr || object->type == kObjEnd;
        ReleaseObject(object);
        if (end)
          break;
      } catch (const TException&) {
        break;
      }
    }
  };
  parse_all();  // first-use allocations
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i)
    parse_all();
  // A leak of one key object (89 bytes) per parse shows as about 178 KB.
  EXPECT_LT(mallinfo2().uordblks, before + 16384);
}

TEST(Parser, NestingLimit) {
  std::string deep(300, '[');
  try {
    Parsed p(deep);
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 18);
  }
  // Too deep a dictionary value is dropped like any damaged value.
  std::string dicts;
  for (int i = 0; i < 300; ++i)
    dicts += "<</A ";
  for (int i = 0; i < 300; ++i)
    dicts += ">>";
  Parsed p(dicts);
  EXPECT_EQ(p.object->type, kObjDict);
}

// The light readers: each nesting level uses up one of the reference depth, so references
// near the top are loaded and deeper ones stay stubs.
struct LightParsed {
  std::string text;
  TParser parser;
  SPDFObject* object = nullptr;
  LightParsed(const std::string& t, int depth, IObjectTable* table, bool drop = false)
      : text(t), parser(reinterpret_cast<const uint8_t*>(text.data()), text.size()) {
    parser.object_table = table;
    object = parser.ParseObjectEx(parser.NextSignificantToken(), depth, -1, -1, drop);
  }
  ~LightParsed() { ReleaseObject(object); }
};

TEST(Parser, LightReadersLoadByDepth) {
  FakeTable table;
  table.texts[7] = "<< /Type /Page >>";
  const std::string text = "<< /Type /Pages /A 7 0 R /B [7 0 R [7 0 R]] /Unknown 7 0 R >>";
  struct Case {
    int depth;
    int a, b0, b10;  // kObjDict when loaded, kObjRef when a stub
  } cases[] = {
      {1, kObjRef, kObjRef, kObjRef},
      {2, kObjDict, kObjRef, kObjRef},
      {3, kObjDict, kObjDict, kObjRef},
      {4, kObjDict, kObjDict, kObjDict},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    LightParsed p(text, c.depth, &table);
    ASSERT_EQ(p.object->type, kObjDict);
    auto* d = static_cast<SDictObj*>(p.object);
    EXPECT_EQ(d->type_id, kKwPages);
    EXPECT_EQ(FindByKey(d, "A")->type, c.a);
    auto* b = ExpectArray(FindByKey(d, "B"));
    ASSERT_EQ(b->Count(), 2u);
    EXPECT_EQ(b->items[0]->type, c.b0);
    EXPECT_EQ(ExpectArray(b->items[1])->items[0]->type, c.b10);
    // Entries keep no key objects; the stub names its target.
    EXPECT_EQ(d->entries[0]->key_object, nullptr);
    if (c.a == kObjRef) {
      EXPECT_EQ(static_cast<SIndirectObj*>(FindByKey(d, "A"))->target->number, 7);
    }
  }
  // The drop flag leaves out keys that are no keywords.
  LightParsed dropped(text, 0, &table, true);
  EXPECT_EQ(FindByKey(static_cast<SDictObj*>(dropped.object), "Unknown"), nullptr);
  EXPECT_NE(FindByKey(static_cast<SDictObj*>(dropped.object), "Type"), nullptr);
  // A pair not followed by R is two numbers; a stray byte gives no item.
  LightParsed numbers("[1 2 * 3]", 0, &table);
  ASSERT_EQ(ExpectArray(numbers.object)->Count(), 3u);
  EXPECT_EQ(GetNumberObj(ExpectArray(numbers.object)->items[1]), 2);
  LightParsed stray("*", 0, &table);
  EXPECT_EQ(stray.object, nullptr);
  // A depth of 0 or more with no table to load from.
  try {
    LightParsed none("[7 0 R]", 3, nullptr);
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 18);
  }
}

TEST(Parser, LightReadersOnDamagedInput) {
  FakeTable table;
  // Unterminated containers end at the end of the data instead of reading on.
  for (const char* text : {"[1 2", "<< /A 1", "<< /A [1 2", "<< /A"}) {
    SCOPED_TRACE(text);
    try {
      LightParsed p(text, 0, &table);
      ASSERT_NE(p.object, nullptr);
    } catch (const TLibException&) {
      // The data's end reported as a container error is as good.
    } catch (const TException& e) {
      ADD_FAILURE() << e.code();
    }
  }
  // A key that is no name.
  try {
    LightParsed p("<< 1 2 >>", 0, &table);
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 7);
  }
  // A closer where a value belongs ends the dictionary without that key.
  LightParsed closer("<< /A 1 /B >> 5", 0, &table);
  EXPECT_EQ(static_cast<SDictObj*>(closer.object)->entries.size(), 1u);
  // Nesting is bounded like the full readers'.
  try {
    LightParsed deep(std::string(300, '['), 0, &table);
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 18);
  }
}

TEST(Parser, CnvEncUnicode) {
  static const SGlyphUnicode entries[] = {
      {0x00C4, "Adieresis", 9}, {0x0020, "space", 5}, {0x20AC, "Euro", 4}};
  // The thread's list in name order ("Adieresis" < "Euro" < "space").
  TSortedList list(8, kNoMax, CompareGlyphNames, kListNotOwner);
  list.Add(const_cast<SGlyphUnicode*>(&entries[0]));
  list.Add(const_cast<SGlyphUnicode*>(&entries[2]));
  list.Add(const_cast<SGlyphUnicode*>(&entries[1]));
  list.MarkSorted();
  GeneralInit();
  TSortedList* saved = CurrentContext()->unicode_sort_list;
  CurrentContext()->unicode_sort_list = &list;
  const char* names[256] = {};
  names[0x80] = "Euro";
  names[0xC4] = "Adieresis";
  names[0x41] = "Euro";  // codes 46-95 stand for themselves whatever the font says
  names[0x96] = "endash";
  struct Case {
    uint8_t code;
    uint16_t unit;
  } cases[] = {{0x41, 0x41},   {46, 46},     {95, 95},   {97, 97},   {126, 126}, {96, 32},
               {0x80, 0x20AC}, {0xC4, 0xC4}, {0x96, 32}, {0x20, 32}, {0xFF, 32}};
  for (const Case& c : cases)
    EXPECT_EQ(TParser::CnvEncUnicode(c.code, names), c.unit) << int(c.code);
  CurrentContext()->unicode_sort_list = saved;
  // The thread's own list, built when first needed, holds the whole glyph-name table.
  EXPECT_EQ(TParser::CnvEncUnicode(0x80, names), 0x20AC);
  EXPECT_EQ(TParser::CnvEncUnicode(0x96, names), 0x2013);
  try {
    TParser::CnvEncUnicode(0x80, nullptr);
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 55);
  }
  GeneralTerminate();
  // Nor without the thread's context.
  EXPECT_EQ(TParser::CnvEncUnicode(0x80, names), 32);
}

TEST(Parser, StreamBody) {
  Parsed s("<< /Length 5 >>\nstream\r\nhello\nendstream");
  ASSERT_EQ(s.object->type, kObjStream);
  auto* st = static_cast<SStreamObj*>(s.object);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(st->data), st->data_length), "hello");
  try {
    Parsed p("<< /Length 50 >>\nstream\nhello\nendstream");
    FAIL();
  } catch (const TException& e) {
    EXPECT_EQ(e.code(), 24);
  }
}

std::string Serialise(SPDFObject* o, bool indirect = false) {
  TParser w;
  o->Write(indirect, &w);
  return std::string(reinterpret_cast<const char*>(w.OutputData()), w.OutputSize());
}

TEST(Writer, BytesOfEachKind) {
  SRealObj three(3.0f, -1, -1, nullptr);
  EXPECT_EQ(Serialise(&three), "3\r\n");
  SRealObj half(0.5f, -1, -1, nullptr);
  const char* old = std::setlocale(LC_NUMERIC, nullptr);
  std::string saved = old ? old : "C";
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr)
    std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(Serialise(&half), "0.500000\r\n");
  std::setlocale(LC_NUMERIC, saved.c_str());
  SStringObj s(kObjString, "a(b", 3, -1, -1, nullptr);
  EXPECT_EQ(Serialise(&s), "(a\\(b)\r\n");
  Parsed d("<< /Type /Page /Count 3 /K [1 0 R 2 0 R] /S (x) /N null >>", nullptr, kParseNoLoad);
  d.object->number = 4;
  d.object->generation = 0;
  EXPECT_EQ(Serialise(d.object, true),
            "4 0 obj\r\n<</Type /Page\r\n/Count 3\r\n/K [1 0 R\r\n 2 0 R\r\n ]\r\n"
            "/S (x)\r\n/N null\r\n>>\r\nendobj\r\n");
  d.object->number = d.object->generation = -1;  // its writer is gone
  SIntObj i(-7, -1, -1, nullptr);
  char buffer[4];
  EXPECT_EQ(i.BufWrite(buffer, sizeof buffer), 2u);
  EXPECT_EQ(i.BufWrite(buffer, 2), 0u);
}

TEST(Writer, WritesAnIndirectObjectOnce) {
  struct Table : IOutputTable {
    std::map<SPDFObject*, int64_t> seen;
    bool RegisterOffset(SPDFObject* o, int64_t offset) override {
      return seen.emplace(o, offset).second;
    }
  } table;
  TParser w;
  w.output_table = &table;
  Parsed d("<< /A 1 >>");
  d.object->number = 3;
  d.object->generation = 0;
  d.object->Write(true, &w);
  const size_t once = w.OutputSize();
  d.object->Write(true, &w);
  EXPECT_EQ(w.OutputSize(), once);
  d.object->owner = nullptr;
}

// The second entry list: a copy taken before the first list changes, written by Write2
// without queueing its references.
TEST(Writer, SecondEntryListIsWrittenWithoutQueueing) {
  Parsed d("<< /Type /Catalog /Pages 9 0 R >>", nullptr, kParseNoLoad);
  auto* dict = static_cast<SDictObj*>(d.object);
  dict->number = 5;
  dict->generation = 0;
  EXPECT_EQ(dict->CopyEntries(), 2);
  PutEntry(dict, "Extra", MakeInt(1, nullptr));
  {
    TParser w;
    dict->Write2(true, &w);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.OutputData()), w.OutputSize()),
              "5 0 obj\r\n<</Type /Catalog\r\n/Pages 9 0 R\r\n>>\r\nendobj\r\n");
    // Nothing was queued: the referenced object is not written after it.
    EXPECT_FALSE(w.WritePending());
  }
  {
    TParser w;
    dict->Write(true, &w);
    const std::string first(reinterpret_cast<const char*>(w.OutputData()), w.OutputSize());
    EXPECT_NE(first.find("/Extra 1"), std::string::npos);
  }
  // A stream's second list: its own data, the Length of what is written.
  auto* stream =
      new SStreamObj(reinterpret_cast<const uint8_t*>("abc"), 3, 6, 0, nullptr, true, true);
  PutEntry(stream, "Type", MakeName("XObject", nullptr));
  PutEntry(stream, "Length", MakeInt(99, nullptr));
  stream->CopyEntries();
  RemoveKey(stream, "Type");
  TParser w;
  stream->Write2(true, &w);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(w.OutputData()), w.OutputSize()),
            "6 0 obj\r\n<</Type /XObject\r\n/Length 3\r\n>>\r\nstream\r\nabc\r\nendstream\r\n"
            "endobj\r\n");
  stream->number = stream->generation = -1;
  stream->owner = nullptr;
  ReleaseObject(stream);
  dict->number = dict->generation = -1;
  dict->owner = nullptr;
}

TEST(Writer, SpooledStreamPatchesItsLength) {
  struct Feed {
    std::vector<uint8_t> segment = std::vector<uint8_t>(size_t{100} * 3, 7);
    int calls = 0;
    int fail_at = 0;
    static bool Query(void* c, const uint8_t** data, size_t* size) {
      auto* f = static_cast<Feed*>(c);
      if (++f->calls == f->fail_at)
        return false;
      *data = f->segment.data();
      *size = f->segment.size();
      return true;
    }
  };
  for (int fail_at : {0, 3}) {
    Feed feed;
    feed.fail_at = fail_at;
    TParser w;
    w.segment_query = &Feed::Query;
    w.segment_context = &feed;
    auto* s = new SStreamObj(nullptr, 0, -1, -1, &w, false, false);
    s->width = 3;
    s->height = 1000;
    s->bits_per_component = 8;
    s->colour_count = 1;
    s->AddIntEntry(135, 0);
    try {
      s->Write(false, &w);
      EXPECT_EQ(fail_at, 0);
      EXPECT_EQ(feed.calls, 10);
      const std::string out(reinterpret_cast<const char*>(w.OutputData()), w.OutputSize());
      EXPECT_EQ(out.substr(0, 27), "<</Length 3000      \r\n>>\r\ns");
    } catch (const TException& e) {
      EXPECT_EQ(fail_at, 3);
      EXPECT_EQ(e.code(), 99);
    }
    ReleaseObject(s);
  }
}

TEST(Writer, ShortDiskWriteIsAnError) {
  TParser w;
  w.OpenOutputFile("/dev/full", false);
  try {
    std::string big(1 << 20, 'x');
    w.WriteBytes(big.data(), big.size());
    w.Tell();
    FAIL();
  } catch (const TException& e) {
    EXPECT_TRUE(e.code() == 106 || e.code() == 102);
  }
}

}  // namespace
}  // namespace pdf
