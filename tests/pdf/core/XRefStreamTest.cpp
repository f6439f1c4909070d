// Update sources listed by cross-reference streams, built by hand: rows, subsections, object
// streams, and the hostile values a file may hold.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/pdf/core/WriterSupport.h"
#include "tests/support/Testing.h"

namespace pdf::testing {
namespace {

using tsl::testing::ReadFile;
using tsl::testing::TempDir;

// One row of an uncompressed stream with W [1 2 1].
std::string Row(int type, int field2, int field3) {
  return {char(type), char(field2 >> 8), char(field2 & 0xFF), char(field3)};
}

struct Fixture {
  // The object stream's header text ("N pairs") and dictionary values.
  std::string pairs = "1 0 2 32";
  std::string objstm_extra = "/N 2 /First 9";
  // Cross-reference stream dictionary values besides Length and the trailer keys.
  std::string xref_dict = "/W [1 2 1] /Size 5";
  // Rows by object number; {type, f2, f3}; -1 in f2 of type 1 means "the real offset".
  std::vector<std::vector<int>> rows = {{0, 0, 255}, {2, 3, 0}, {2, 3, 1}, {1, -1, 0}, {1, -1, 0}};
  std::string extra_rows;
};

// Catalog 1 and page-tree root 2 in object stream 3; the cross-reference stream is object 4.
std::string Build(const Fixture& f) {
  std::string file = "%PDF-1.5\n";
  const std::string objects =
      "<< /Type /Catalog /Pages 2 0 R >> << /Type /Pages /Kids [] /Count 0 >>";
  std::string header = f.pairs;
  header.resize(9, ' ');
  const std::string data = header + objects;
  const size_t objstm = file.size();
  file += "3 0 obj\n<< /Type /ObjStm " + f.objstm_extra + " /Length " +
          std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream\nendobj\n";
  const size_t xref = file.size();
  const size_t offsets[] = {0, 0, 0, objstm, xref};
  std::string rows;
  for (size_t i = 0; i < f.rows.size(); ++i) {
    const auto& r = f.rows[i];
    rows += Row(r[0], r[1] < 0 ? int(offsets[i]) : r[1], r[2]);
  }
  rows += f.extra_rows;
  file += "4 0 obj\n<< /Type /XRef " + f.xref_dict + " /Root 1 0 R /Length " +
          std::to_string(rows.size()) + " >>\nstream\n" + rows + "\nendstream\nendobj\n";
  file += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return file;
}

int AppendTo(const TempDir& dir, const std::string& bytes, const TestPage& page) {
  const std::string path = dir.File("src.pdf");
  std::ofstream(path, std::ios::binary) << bytes;
  return Append(path, {&page}, SaveOptions()).err;
}

TEST(XRefStream, ObjectsInObjectStreamsAreAppendedTo) {
  TempDir dir;
  const TestPage page = MakePage(8, 16, 8);
  ASSERT_EQ(AppendTo(dir, Build(Fixture()), page), 0);
  const std::string out = ReadFile(dir.File("src.pdf"));
  // The new list is a stream again (its objects 1 and 3 stay where they are), and the old
  // cross-reference stream, overwritten, is free.
  EXPECT_NE(out.find("/Type /XRef"), std::string::npos);
  EXPECT_EQ(out.find("4 0 obj"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 7), "%%EOF\r\n");
  // The file the update wrote is a source in turn.
  const std::string path = dir.File("src.pdf");
  EXPECT_EQ(Append(path, {&page}, SaveOptions()).err, 0);

  // Subsections: Index 0 3 and 3 2 number the rows 0..4 as one run would.
  Fixture split;
  split.xref_dict = "/W [1 2 1] /Size 5 /Index [0 3 3 2]";
  EXPECT_EQ(AppendTo(dir, Build(split), page), 0);
}

TEST(XRefStream, HostileValuesAreRefused) {
  TempDir dir;
  const TestPage page = MakePage(8, 16, 8);
  struct Case {
    const char* what;
    Fixture fixture;
    int err;
  };
  std::vector<Case> cases;
  auto add = [&cases](const char* what, int err, auto edit) {
    Fixture f;
    edit(f);
    cases.push_back({what, f, err});
  };
  add("field wider than 8 bytes", 25, [](Fixture& f) { f.xref_dict = "/W [1 9 1] /Size 5"; });
  add("W of two items", 2, [](Fixture& f) { f.xref_dict = "/W [1 2] /Size 5"; });
  add("W of zero widths", 2, [](Fixture& f) { f.xref_dict = "/W [0 0 0] /Size 5"; });
  add("negative width", 25, [](Fixture& f) { f.xref_dict = "/W [1 -2 1] /Size 5"; });
  add("Size beyond the object numbers", 25,
      [](Fixture& f) { f.xref_dict = "/W [1 2 1] /Size 99999999"; });
  add("rows beyond the data", 2, [](Fixture& f) { f.xref_dict = "/W [1 2 1] /Size 9"; });
  add("subsection beyond the data", 2,
      [](Fixture& f) { f.xref_dict = "/W [1 2 1] /Size 5 /Index [0 5 2000000 1000]"; });
  add("odd Index", 2, [](Fixture& f) { f.xref_dict = "/W [1 2 1] /Size 5 /Index [0 5 7]"; });
  add("negative subsection", 2,
      [](Fixture& f) { f.xref_dict = "/W [1 2 1] /Size 5 /Index [-3 5]"; });
  add("row type 3", 2, [](Fixture& f) { f.rows[1] = {3, 0, 0}; });
  add("offset beyond the file", 2, [](Fixture& f) { f.rows[3] = {1, 60000, 0}; });
  add("object stream number 0", 2, [](Fixture& f) { f.rows[1] = {2, 0, 0}; });
  add("container that is itself compressed", 18, [](Fixture& f) { f.rows[3] = {2, 3, 0}; });
  add("container that is no stream", 18, [](Fixture& f) { f.rows[1] = {2, 1, 0}; });
  add("index beyond N", 18, [](Fixture& f) { f.rows[1] = {2, 3, 7}; });
  add("N larger than the header", 18, [](Fixture& f) { f.objstm_extra = "/N 900 /First 9"; });
  add("First beyond the data", 18, [](Fixture& f) { f.objstm_extra = "/N 2 /First 9000"; });
  add("pair naming another object", 18, [](Fixture& f) { f.pairs = "5 0 2 32"; });
  add("pair offset beyond the data", 18, [](Fixture& f) { f.pairs = "1 0 2 999"; });
  add("N missing", 18, [](Fixture& f) { f.objstm_extra = "/First 9"; });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Build(c.fixture);
    EXPECT_EQ(AppendTo(dir, bytes, page), c.err);
    EXPECT_EQ(ReadFile(dir.File("src.pdf")), bytes);
  }
  // The stream's header must be "N G obj".
  std::string bytes = Build(Fixture());
  const size_t at = bytes.rfind("4 0 obj");
  bytes.replace(at, 7, "4 0 xbj");
  EXPECT_EQ(AppendTo(dir, bytes, page), 150);
}

}  // namespace
}  // namespace pdf::testing
