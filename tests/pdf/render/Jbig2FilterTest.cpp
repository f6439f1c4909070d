// The JBIG2Decode filter step: globals found in DecodeParms and decoded through their own
// filters, the page's rows as image samples (0 = black, where JBIG2 codes black as 1), and the
// errors for no page and oversized pages. PDFs made by
// pikepdf are read through object loading and judged by jbig2dec and pdfimages.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "pdf/core/objects/Objects.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/BindRenderServices.h"
#include "tests/pdf/render/Jbig2TestEncoder.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using jbig2test::Bytes;

// Objects given as text by number, loaded through the parser.
class TextTable : public IObjectTable {
 public:
  std::map<int, std::string> texts;
  std::map<int, SPDFObject*> cache;
  std::vector<TParser*> parsers;
  ~TextTable() override {
    for (auto& c : cache)
      ReleaseObject(c.second);
    for (TParser* p : parsers)
      delete p;
  }
  SPDFObject* LoadObject(int32_t number, int32_t generation) override {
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
    p->limits.decoded_bytes = limit;
    SPDFObject* o = p->NextObject(number, generation, -1);
    o->AddRef();
    cache[number] = o;
    return o;
  }
  uint64_t limit = uint64_t{1} << 30;
};

// The samples the filter gives, inverted back into JBIG2's sense (1 = black), as PBM has it.
std::string Inverted(const std::string& rows) {
  std::string out(rows);
  for (char& c : out)
    c = static_cast<char>(~c);
  return out;
}

std::string Text(const Bytes& b) {
  return std::string(b.begin(), b.end());
}

std::string StreamObject(const std::string& dict, const std::string& data) {
  return "<< " + dict + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string Deflate(const Bytes& in) {
  uLongf n = compressBound(uLong(in.size()));
  std::string out(n, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &n, in.data(), uLong(in.size()), 9);
  out.resize(n);
  return out;
}

Bytes Fixture(const char* name) {
  return jbig2test::ReadFile(tsl::testing::TestDataPath(std::string("pdf/jbig2/") + name));
}

class Jbig2Filter : public ::testing::Test {
 protected:
  void SetUp() override { BindRenderServices(); }

  // Decodes object 5 of the table; the exception code, or 0 and the bytes (and the stream's
  // damage text, when asked for).
  int Decode(TextTable* table, std::string* out, const char** damage = nullptr) {
    try {
      SPDFObject* o = table->LoadObject(5, 0);
      EXPECT_EQ(o->type, kObjStream);
      auto* s = static_cast<SStreamObj*>(o);
      out->assign(reinterpret_cast<const char*>(s->data), s->data_length);
      if (damage != nullptr)
        *damage = s->damage;
      ReleaseObject(o);
      return 0;
    } catch (const TException& e) {
      return e.code();
    }
  }
};

// The example's globals, Flate-coded in their own stream, reach the decoder; the samples are
// jbig2dec's page, inverted.
TEST_F(Jbig2Filter, GlobalsStreamThroughItsFilters) {
  const Bytes globals = Fixture("example.globals.jb2");
  const Bytes page = Fixture("example.page.jb2");
  TextTable table;
  table.texts[5] = StreamObject(
      "/Type /XObject /Subtype /Image /Width 52 /Height 66 /BitsPerComponent 1 "
      "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>",
      Text(page));
  table.texts[6] = StreamObject("/Filter /FlateDecode", Deflate(globals));
  std::string rows;
  ASSERT_EQ(Decode(&table, &rows), 0);
  ASSERT_EQ(rows.size(), 7u * 66u);
  int black = 0;
  for (unsigned char c : rows)
    black += __builtin_popcount(static_cast<uint8_t>(~c));
  EXPECT_EQ(black, 234);
  // A globals entry that is not a stream means no globals: a blank page.
  TextTable plain;
  plain.texts[5] =
      StreamObject("/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 7 >>", Text(page));
  ASSERT_EQ(Decode(&plain, &rows), 0);
  black = 0;
  for (unsigned char c : rows)
    black += __builtin_popcount(static_cast<uint8_t>(~c));
  EXPECT_EQ(black, 0);
}

// A page stream cut inside a segment still gives the page, and the stream says what its rows
// lack; the whole stream says nothing.
TEST_F(Jbig2Filter, StreamCutInsideASegmentIsMarkedDamaged) {
  const Bytes globals = Fixture("example.globals.jb2");
  const Bytes page = Fixture("example.page.jb2");
  struct Case {
    size_t cut;  // bytes of the page stream kept
    bool damaged;
  };
  for (const Case& c : {Case{page.size(), false}, Case{page.size() / 2, true}}) {
    TextTable table;
    table.texts[5] = StreamObject(
        "/Type /XObject /Subtype /Image /Width 52 /Height 66 /BitsPerComponent 1 "
        "/Filter /JBIG2Decode /DecodeParms << /JBIG2Globals 6 0 R >>",
        std::string(page.begin(), page.begin() + static_cast<ptrdiff_t>(c.cut)));
    table.texts[6] = StreamObject("", Text(globals));
    std::string rows;
    const char* damage = nullptr;
    ASSERT_EQ(Decode(&table, &rows, &damage), 0) << c.cut;
    EXPECT_EQ(rows.size(), 7u * 66u) << c.cut;
    if (c.damaged) {
      ASSERT_NE(damage, nullptr) << c.cut;
      EXPECT_NE(std::string(damage).find("JBIG2 data end inside a segment"), std::string::npos);
    } else {
      EXPECT_EQ(damage, nullptr) << c.cut << ": " << damage;
    }
  }
}

TEST_F(Jbig2Filter, NoPageIsError29AndOversizedIs75) {
  const Bytes page = Fixture("example.page.jb2");
  TextTable none;
  none.texts[5] = StreamObject("/Filter /JBIG2Decode", std::string(page.begin() + 30, page.end()));
  std::string rows;
  EXPECT_EQ(Decode(&none, &rows), 29);
  TextTable big;
  big.limit = 1 << 16;
  big.texts[5] =
      StreamObject("/Filter /JBIG2Decode",
                   Text(jbig2test::Segment(1, 48, {}, 1, jbig2test::PageInfo(4000, 4000))));
  EXPECT_EQ(Decode(&big, &rows), 75);
}

// pikepdf writes PDFs with JBIG2 images, one with Flate-coded globals and one without; our
// samples from loading their objects, inverted, equal jbig2dec's page and pdfimages' pixels.
TEST_F(Jbig2Filter, PikepdfDocumentsAgreeWithOracles) {
  ASSERT_TRUE(tsl::testing::HasOracle("pdfimages"));
  ASSERT_TRUE(tsl::testing::HasOracle("jbig2dec"));
  tsl::testing::TempDir dir;
  // A page made by the test encoder: a text region over symbols in the page stream.
  std::vector<jbig2test::Image> symbols;
  symbols.reserve(4);
  for (int i = 0; i < 4; ++i)
    symbols.push_back(jbig2test::MakePicture(6, 8, uint32_t(60 + i)));
  std::vector<jbig2test::Instance> inst = {{0, 1, 2}, {1, 9, 2}, {2, 18, 3}, {3, 5, 14}};
  Bytes own = jbig2test::Segment(1, 48, {}, 1, jbig2test::PageInfo(37, 25));
  for (const Bytes& part :
       {jbig2test::Segment(2, 0, {}, 1, jbig2test::SymbolDictData(symbols, 0)),
        jbig2test::Segment(3, 6, {2}, 1,
                           jbig2test::TextRegionData(37, 25, 0, 0, 0, symbols, inst, {}))})
    own.insert(own.end(), part.begin(), part.end());
  jbig2test::WriteFile(dir.File("own.jb2"), own);
  jbig2test::WriteFile(dir.File("ex.jb2"), Fixture("example.page.jb2"));
  jbig2test::WriteFile(dir.File("ex.glob"), Fixture("example.globals.jb2"));
  const std::string script = R"(
import sys, zlib, pikepdf
d = sys.argv[1]
pdf = pikepdf.new()
ex = open(d + '/ex.jb2', 'rb').read()
glob = open(d + '/ex.glob', 'rb').read()
own = open(d + '/own.jb2', 'rb').read()
g = pikepdf.Stream(pdf, zlib.compress(glob))
g.Filter = pikepdf.Name.FlateDecode
def image(data, w, h, parms):
    s = pikepdf.Stream(pdf, data)
    s.Type = pikepdf.Name.XObject
    s.Subtype = pikepdf.Name.Image
    s.Width = w
    s.Height = h
    s.ColorSpace = pikepdf.Name.DeviceGray
    s.BitsPerComponent = 1
    s.Filter = pikepdf.Name.JBIG2Decode
    if parms is not None:
        s.DecodeParms = parms
    return pdf.make_indirect(s)
a = image(ex, 52, 66, pikepdf.Dictionary(JBIG2Globals=pdf.make_indirect(g)))
b = image(own, 37, 25, None)
page = pikepdf.Page(pikepdf.Dictionary(Type=pikepdf.Name.Page, MediaBox=[0, 0, 100, 100],
    Resources=pikepdf.Dictionary(XObject=pikepdf.Dictionary(Im0=a, Im1=b)),
    Contents=pdf.make_stream(b'q 52 0 0 66 0 0 cm /Im0 Do Q q 37 0 0 25 50 0 cm /Im1 Do Q')))
pdf.pages.append(page)
pdf.save(d + '/t.pdf', object_stream_mode=pikepdf.ObjectStreamMode.disable, compress_streams=False)
saved = pikepdf.open(d + '/t.pdf')
x = saved.pages[0].Resources.XObject
print(x.Im0.objgen[0], x.Im1.objgen[0])
)";
  tsl::testing::WriteFile(dir.File("make.py"), script);
  const tsl::testing::ProgramResult made =
      tsl::testing::RunProgram({tsl::testing::OraclePython(), dir.File("make.py"), dir.path()});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  int numbers[2] = {0, 0};
  ASSERT_EQ(std::sscanf(made.out.c_str(), "%d %d", &numbers[0], &numbers[1]), 2);
  // Every "N 0 obj" of the file becomes an entry of the table.
  const std::string file = tsl::testing::ReadFile(dir.File("t.pdf"));
  TextTable table;
  for (size_t at = file.find(" 0 obj"); at != std::string::npos; at = file.find(" 0 obj", at + 1)) {
    size_t start = at;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(file[start - 1])))
      --start;
    const int number = std::atoi(file.c_str() + start);
    const size_t end = file.find("endobj", at);
    table.texts[number] = file.substr(at + 6, end - at - 6);
  }
  const tsl::testing::ProgramResult images =
      tsl::testing::RunProgram({"pdfimages", dir.File("t.pdf"), dir.File("img")});
  ASSERT_EQ(images.exit_code, 0) << images.err;
  const char* oracle_files[2] = {"img-000.pbm", "img-001.pbm"};
  const char* sources[2][2] = {{"ex.jb2", "ex.glob"}, {"own.jb2", nullptr}};
  for (int i = 0; i < 2; ++i) {
    SPDFObject* o = table.LoadObject(numbers[i], 0);
    ASSERT_EQ(o->type, kObjStream);
    auto* s = static_cast<SStreamObj*>(o);
    const std::string rows(reinterpret_cast<const char*>(s->data), s->data_length);
    ReleaseObject(o);
    const std::string poppler = tsl::testing::ReadFile(dir.File(oracle_files[i]));
    // The PBM header is "P4\n<w> <h>\n"; the pixels follow.
    size_t header = 0;
    for (int lines = 0; lines < 2 && header < poppler.size(); ++header)
      if (poppler[header] == '\n')
        ++lines;
    EXPECT_EQ(poppler.substr(header), Inverted(rows)) << "image " << i << " against pdfimages";
    std::vector<std::string> ref = {"jbig2dec",
                                    "-e",
                                    "-q",
                                    "-t",
                                    "pbm",
                                    "-o",
                                    dir.File("ref.pbm"),
                                    sources[i][1] ? dir.File(sources[i][1]) : "/dev/null",
                                    dir.File(sources[i][0])};
    tsl::testing::RunProgram(ref);
    const std::string want = tsl::testing::ReadFile(dir.File("ref.pbm"));
    ASSERT_GT(want.size(), header);
    EXPECT_EQ(want.substr(want.find('\n', 3) + 1), Inverted(rows))
        << "image " << i << " against jbig2dec";
  }
}

}  // namespace
}  // namespace pdf
