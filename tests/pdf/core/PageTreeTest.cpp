// The page-tree records of a read document (catalog, nodes with inherited attributes and named
// resource lists, the root summary), dictionaries over borrowed entries, and the list
// callbacks of the resource records and the object table.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/color/ColorSpaceList.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/document/PageTree.h"
#include "pdf/core/fonts/FontList.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/resources/ExtGState.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/List.h"
#include "tests/support/RawPdf.h"
#include "tests/support/Testing.h"

namespace pdf {
namespace {

using tsl::testing::RawPdf;

// Root (2) with a box, rotation and resources; an inner node (3) that turns by -90 and has
// its own resources by reference; page 4 inherits all; page 5 replaces the resources; kid 9
// is missing.
const std::map<int, std::string> kTree = {
    {1, "<< /Type /Catalog /Pages 2 0 R >>"},
    {2,
     "<< /Type /Pages /Kids [3 0 R 9 0 R] /Count 7 /MediaBox [0 0 200 100] "
     "/Resources << /Font << /F2 10 0 R /F1 11 0 R /F1 12 0 R >> >> >>"},
    {3, "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate -90 >>"},
    {4, "<< /Type /Page /Parent 3 0 R /Contents 7 0 R /Thumb 8 0 R >>"},
    {5, "<< /Type /Page /Parent 3 0 R /CropBox [10 10 50 50] /Resources 6 0 R >>"},
    {6, "<< /XObject 13 0 R /ExtGState << /G1 << /LW 2 >> >> >>"},
    {7, "<< /Length 0 >>\nstream\n\nendstream"},
    {8, "<< /Length 0 >>\nstream\n\nendstream"},
    {10, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"},
    {11, "<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>"},
    {12, "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman >>"},
    {13, "<< /Zeta 14 0 R /Alpha 14 0 R >>"},
    {14,
     "<< /Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
     "/ColorSpace /DeviceGray /Length 1 >>\nstream\n\x80\nendstream"},
};

// Lists the keys in list order, cut by their stored lengths. The items must be dictionary entries,
// since the cast is unchecked.
std::vector<std::string> Names(const TSortedList* list) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < list->GetCount(); ++i) {
    const auto* e = static_cast<const SDictEntry*>(list->GetItemOrNull(static_cast<int>(i)));
    out.emplace_back(e->key, e->key_length);
  }
  return out;
}

// Gives only the object number of a reference; the generation is dropped.
int32_t TargetOf(const SPDFObject* value) {
  int32_t generation = 0;
  return RefTarget(value, &generation);
}

// Adapts the member function to the plain callback that TreatNodeResources takes. The context
// passed along with it must be a TColorSpaceList, as the cast cannot check that.
SPDFObject* ResolveIn(void* context, SPDFObject* value) {
  return static_cast<TColorSpaceList*>(context)->Resolve(value);
}

// Opens the tree above afresh for each test. The bytes are a member so that they live as long as
// the document opened over them.
class PageTree : public ::testing::Test {
 protected:
  void SetUp() override {
    PDFInit();
    file_ = RawPdf(kTree);
    int pages = 0;
    unsigned err = 0;
    doc_ = PDFOpenDocument(file_.data(), file_.size(), 0, &pages, &err, nullptr, nullptr, 1, 0,
                           nullptr, nullptr, nullptr, 0);
    ASSERT_NE(doc_, nullptr) << err;
    // The pages are objects 4 and 5 and a blank one for the missing kid 9. The /Count of 7 in the
    // file has no influence.
    ASSERT_EQ(pages, 3);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed, so there may be no document. An open one must be
    // closed before the library is shut down.
    if (doc_ != nullptr)
      PDFCloseDocument(doc_);
    PDFTerminate();
  }
  // Counts from 0, unlike LoadPage, which counts from 1. The const is cast away because the tests
  // fill and clear the node's lists.
  SPageTreeNode* Leaf(int index) { return const_cast<SPageTreeNode*>(doc_->PageNode(index)); }
  std::string file_;
  TPDFDoc* doc_ = nullptr;
};

TEST_F(PageTree, RecordsOfTheWalk) {
  ASSERT_NE(doc_->read_catalog(), nullptr);
  EXPECT_EQ(TargetOf(doc_->read_catalog()->pages), 2);
  const SPagesRootNode* root = doc_->pages_root();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->type, kObjDict);
  EXPECT_EQ(root->file_count, 7);  // what the file says; the page count is the leaves found
  EXPECT_EQ(root->LeafCount(), 3u);
  EXPECT_EQ(root->root->number, 2);
  EXPECT_EQ(root->root->type_id, kKwPages);

  const SPageTreeNode* four = Leaf(0);
  EXPECT_EQ(four->number, 4);
  EXPECT_EQ(four->type_id, kKwPage);
  EXPECT_EQ(TargetOf(four->parent), 3);
  EXPECT_EQ(TargetOf(four->thumbnail), 8);
  // Negative angles are brought into the range of a full turn: -90 + 360 = 270.
  EXPECT_EQ(four->attributes.rotate, 270);  // -90 from node 3
  ASSERT_TRUE(four->attributes.has_media_box);
  EXPECT_FLOAT_EQ(four->attributes.media_box.x2, 200);
  EXPECT_FALSE(four->attributes.has_crop_box);
  ASSERT_NE(four->attributes.resources, nullptr);  // the root's
  // The root gives its resources as a direct dictionary, so the leaf sees a dictionary here and
  // not a reference.
  EXPECT_EQ(four->attributes.resources->type, kObjDict);

  const SPageTreeNode* five = Leaf(1);
  EXPECT_EQ(five->attributes.rotate, 270);
  EXPECT_TRUE(five->attributes.has_crop_box);
  EXPECT_EQ(TargetOf(five->attributes.resources), 6);  // its own replaces the root's

  const SPageTreeNode* missing = Leaf(2);
  // The missing kid keeps its place as the third leaf, and one index further gives null.
  EXPECT_TRUE(missing->IsBlank());
  EXPECT_EQ(doc_->PageNode(3), nullptr);
}

TEST_F(PageTree, NamedResourceListsOfANode) {
  // Resolves references for the callback and keeps the objects it has resolved, which matters for
  // the reference counts below.
  TColorSpaceList holder(doc_);
  // A direct Font dictionary: names in order, the first F1 kept.
  SPageTreeNode* four = Leaf(0);
  four->TreatNodeResources(&ResolveIn, &holder);
  EXPECT_EQ(Names(four->attributes.fonts), (std::vector<std::string>{"F1", "F2"}));
  EXPECT_TRUE(four->attributes.fonts->IsSorted());
  const auto* f1 = static_cast<const SDictEntry*>(four->attributes.fonts->GetItemOrNull(0));
  // /F1 occurs twice, for objects 11 and 12, and the entry that came first in the file wins.
  EXPECT_EQ(TargetOf(f1->value), 11);
  // A category missing from the resources gives an empty list, not a null one.
  EXPECT_EQ(four->attributes.xobjects->GetCount(), 0u);

  // XObjects given by reference keep the file's order; the list counts as unsorted.
  SPageTreeNode* five = Leaf(1);
  five->TreatNodeResources(&ResolveIn, &holder);
  EXPECT_EQ(Names(five->attributes.xobjects), (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_FALSE(five->attributes.xobjects->IsSorted());
  EXPECT_EQ(Names(five->attributes.ext_gstates), (std::vector<std::string>{"G1"}));
  EXPECT_EQ(five->attributes.fonts->GetCount(), 0u);

  // A child takes copies: references become new references to the same objects, direct
  // values are shared.
  SPageTreeNode child(20, 0, nullptr);
  child.CopyAttributes(five->attributes);
  ASSERT_EQ(Names(child.attributes.xobjects), (std::vector<std::string>{"Zeta", "Alpha"}));
  EXPECT_FALSE(child.attributes.xobjects->IsSorted());
  const auto* mine = static_cast<const SDictEntry*>(child.attributes.xobjects->GetItemOrNull(0));
  const auto* theirs = static_cast<const SDictEntry*>(five->attributes.xobjects->GetItemOrNull(0));
  // The entry values are different reference objects, yet both lead to object 14.
  EXPECT_NE(mine->value, theirs->value);
  EXPECT_EQ(TargetOf(mine->value), 14);
  const auto* g1 = static_cast<const SDictEntry*>(child.attributes.ext_gstates->GetItemOrNull(0));
  const auto* g1_source =
      static_cast<const SDictEntry*>(five->attributes.ext_gstates->GetItemOrNull(0));
  EXPECT_EQ(g1->value, g1_source->value);
  // Held by object 6 (kept by `holder`), the node's list and the child's list.
  EXPECT_EQ(g1->value->ref_count, 3);
  EXPECT_EQ(child.attributes.rotate, 270);
  // Clearing the node's list drops one of the three holders of the G1 value; object 6 and the
  // child remain. From here on only the child's entry may be used, as the pointers into the node's
  // own lists are no longer valid.
  four->ClearResourceLists();
  five->ClearResourceLists();
  EXPECT_EQ(g1->value->ref_count, 2);
}

TEST_F(PageTree, PagesLoadTheirResourcesThroughTheLists) {
  const TPage* four = doc_->LoadPage(1);
  ASSERT_NE(four->resources(), nullptr);
  // Two fonts and not three, because the second /F1 was already dropped when the list was built.
  ASSERT_EQ(four->resources()->fonts()->count(), 2u);
  EXPECT_NE(four->resources()->FindFont("F1", 2), nullptr);
  EXPECT_EQ(four->resources()->FindFont("F3", 2), nullptr);
  const TPage* five = doc_->LoadPage(2);
  ASSERT_NE(five->resources(), nullptr);
  EXPECT_EQ(five->resources()->fonts()->count(), 0u);
  // Both names lead to object 14, yet each counts as an image of its own.
  EXPECT_EQ(five->resources()->image_count(), 2u);
  EXPECT_NE(five->resources()->FindImage("Alpha", 5), nullptr);
  // Names are compared over their full length, so a mere prefix finds nothing.
  EXPECT_EQ(five->resources()->FindImage("Alph", 4), nullptr);
  ASSERT_NE(five->resources()->FindExtGState("G1", 2), nullptr);
  EXPECT_FLOAT_EQ(five->resources()->FindExtGState("G1", 2)->line_width, 2.0f);
  // The lists are emptied once read.
  EXPECT_EQ(Leaf(1)->attributes.xobjects->GetCount(), 0u);
  // The blank page loads without resources.
  EXPECT_EQ(doc_->LoadPage(3)->resources(), nullptr);
}

TEST_F(PageTree, ObjectTableDump) {
  tsl::testing::TempDir dir;
  const std::string path = dir.File("xref.txt");
  doc_->DumpXRefTable(path.c_str());
  const std::string text = tsl::testing::ReadFile(path);
  std::vector<std::string> lines;
  size_t from = 0;
  for (size_t at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
    lines.push_back(text.substr(from, at - from));
  // There is one line for each entry, starting with object 0, so the line index is the object
  // number.
  ASSERT_EQ(lines.size(), doc_->entry_count());
  // Object 9 is free in the table; object 2 in use at its offset.
  const XRefEntry* two = doc_->entry(2);
  char want[64];
  std::snprintf(want, sizeof want, "2\t%i\t0\tn\t", static_cast<int>(two->offset));
  // rfind with position 0 tests whether the line starts with the wanted text: number, offset,
  // generation and state, parted by tabs.
  EXPECT_EQ(lines[2].rfind(want, 0), 0u) << lines[2];
  EXPECT_NE(lines[9].find("\tf\t"), std::string::npos) << lines[9];

  char buffer[16];
  // The result counts the characters without the closing zero, so "NULL" and its line feed give 5.
  // A buffer of 8 therefore leaves room for 7.
  EXPECT_EQ(FormatXRefEntry(buffer, sizeof buffer, nullptr, 3), 5);
  EXPECT_STREQ(buffer, "NULL\n");
  // A line longer than the buffer is cut to it.
  EXPECT_EQ(FormatXRefEntry(buffer, 8, two, 2), 7);
}

TEST(PageTreeRecords, DictionariesOverBorrowedEntries) {
  PDFInit();
  {
    const std::string text = "<< /A 1 /B (two) >>";
    TParser parser(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    SPDFObject* parsed = parser.NextObject(-1, -1, -1);
    auto* source = static_cast<SDictObj*>(parsed);
    // The list does not own its items, so the entries still belong to the parsed dictionary when
    // the list goes away.
    TList list(4, kNoMax, nullptr, kListNotOwner, 0);
    for (SDictEntry* e : source->entries)
      list.Append(e);
    SDictObj* view = SDictObj::FromEntries(&list);
    EXPECT_TRUE(view->IsDirect());
    ASSERT_EQ(view->entries.size(), 2u);
    EXPECT_STREQ(view->entries[0]->key, "A");
    ReleaseObject(view);  // leaves the entries to their list
    EXPECT_EQ(source->entries.size(), 2u);
    EXPECT_EQ(source->entries[1]->value->type, kObjString);

    // DetachLists forgets entries and filter records that another object took over.
    std::vector<SDictEntry*> taken(source->entries.begin(), source->entries.end());
    // After this the dictionary no longer deletes its entries, so the test must do so through the
    // copied pointers. Without the call they would be deleted twice, and without the loop below
    // they would leak.
    source->DetachLists();
    EXPECT_EQ(source->entries.size(), 0u);
    EXPECT_EQ(source->filters, nullptr);
    ReleaseObject(parsed);
    for (SDictEntry* e : taken)
      delete e;
  }
  // The inner block ends first, so that the parser and lists are destroyed before the library is
  // shut down.
  PDFTerminate();
}

TEST(PageTreeRecords, NameCallbacks) {
  PDFInit();
  {
    SDictEntry f1("F1", 2, -3, nullptr), f10("F10", 3, -3, nullptr), f1b("F1", 2, -3, nullptr);
    // When one name is the start of the other, the shorter comes first: F1 before F10.
    EXPECT_EQ(CompareCountedNames(&f1, &f10, nullptr), -1);
    EXPECT_EQ(CompareCountedNames(&f10, &f1, nullptr), 1);
    EXPECT_EQ(CompareCountedNames(&f1, &f1b, nullptr), 0);
    // A null item gives -2, which sets it apart from the ordinary results -1, 0 and 1.
    EXPECT_EQ(CompareCountedNames(nullptr, &f1, nullptr), -2);

    TXImage im1(nullptr, "Im1", 3), im2(nullptr, "Im2", 3);
    EXPECT_EQ(CompareXObjectNames(&im1, &im2, nullptr), -1);
    const SNameKey im1_key{"Im1", 3}, im_key{"Im", 2};
    EXPECT_EQ(CompareXObjectNameKey(&im1, &im1_key, nullptr), 0);
    // The key's length counts: "Im1" sorts after the key "Im" and does not match it as a prefix.
    EXPECT_EQ(CompareXObjectNameKey(&im1, &im_key, nullptr), 1);

    SExtGState g1("G1", 2), g2("G2", 2);
    EXPECT_EQ(CompareExtGStateNames(&g2, &g1, nullptr), 1);
    const SNameKey g1_key{"G1", 2};
    EXPECT_EQ(CompareExtGStateNameKey(&g1, &g1_key, nullptr), 0);
    EXPECT_EQ(CompareExtGStateNameKey(nullptr, &g1_key, nullptr), -2);

    // Colour spaces: named after unnamed; unnamed by object number, then generation.
    TColorSpace named(kCsDeviceRGB, "CS0", 3, 7, 0);
    TColorSpace seven(kCsDeviceRGB, nullptr, 0, 7, 0), seven_one(kCsDeviceRGB, nullptr, 0, 7, 1);
    TColorSpace eight(kCsDeviceRGB, nullptr, 0, 8, 0);
    // Both have object number 7 and generation 0, so only the name decides here.
    EXPECT_EQ(CompareColorSpaceEntries(&named, &seven, nullptr), 1);
    EXPECT_EQ(CompareColorSpaceEntries(&seven, &named, nullptr), -1);
    EXPECT_EQ(CompareColorSpaceEntries(&seven, &eight, nullptr), -1);
    // The object numbers are equal, so generation 0 comes before generation 1.
    EXPECT_EQ(CompareColorSpaceEntries(&seven, &seven_one, nullptr), -1);
    // This comparison looks at number and generation only, so the named and the unnamed space
    // count as equal.
    EXPECT_EQ(CompareColorSpaceRefs(&named, &seven, nullptr), 0);
    const SNameKey cs_key{"CS0", 3};
    EXPECT_EQ(CompareColorSpaceNameKey(&named, &cs_key, nullptr), 0);
    // An unnamed space sorts before any name key, in line with the order of the entries above.
    EXPECT_EQ(CompareColorSpaceNameKey(&seven, &cs_key, nullptr), -1);

    // The second array holds F, 1, a zero and x, and its entry gives the length as 4. A comparison
    // that stopped at the zero would find the two names equal.
    char a[] = "F1", b[] = "F1\0x";
    const SFontEntry e1{a, 2, nullptr, nullptr}, e2{b, 4, nullptr, nullptr};
    EXPECT_EQ(CompareFontNames(&e1, &e2, nullptr), -1);  // the bytes after a NUL count
    const SNameKey font_key{"F1", 2};
    EXPECT_EQ(CompareFontNameKey(&e1, &font_key, nullptr), 0);
    EXPECT_EQ(CompareFontNameKey(&e2, &font_key, nullptr), 1);
  }
  PDFTerminate();
}

}  // namespace
}  // namespace pdf
