// The thread's base-font list and Latin character-set list: built at init in their stored
// order, searched by whole names, dumped through their formatters.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "pdf/core/runtime/BaseFonts.h"
#include "pdf/core/runtime/LatinSet.h"
#include "pdf/core/runtime/List.h"
#include "pdf/core/runtime/ThreadContext.h"

namespace pdf {
namespace {

struct ScopedInit {
  ScopedInit() { GeneralInit(); }
  ~ScopedInit() { GeneralTerminate(); }
};

const SBaseFontEntry* Find(const char* name) {
  return FindBaseFont(name, std::strlen(name));
}

std::string DumpOf(TList* list) {
  char path[] = "/tmp/tsl-font-tables-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0)
    return {};
  close(fd);
  list->DumpToFile(path, 1 << 20, 256, 0);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path);
  return text.str();
}

TEST(BaseFontList, BuiltInTableOrderAndFoundByWholeName) {
  // Without a context the table itself answers.
  ASSERT_NE(Find("Dingbats"), nullptr);
  EXPECT_EQ(Find("Dingbats")->key.id, 13);
  ScopedInit init;
  TSortedList* list = CurrentContext()->base_font_list;
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->GetName(), "gpBaseFontLst");
  EXPECT_TRUE(list->IsNotOwner());
  ASSERT_EQ(list->GetCount(), kBaseFontCount);
  for (uint32_t i = 0; i < kBaseFontCount; ++i)
    EXPECT_EQ(list->GetItem(static_cast<int>(i)), &kBaseFontTable[i].key) << i;
  const struct {
    const char* name;
    int id;
  } cases[] = {{"NimbusMonL-Regu", 0},       {"NimbusSanL-Bold", 5}, {"NimbusSanL-BoldItal", 6},
               {"NimbusRomNo9L-Regu", 12},   {"StandardSymL", 8},    {"NimbusSanL", -1},
               {"NimbusSanL-BoldItalX", -1}, {"Helvetica", -1},      {"", -1}};
  for (const auto& c : cases) {
    const SBaseFontEntry* e = Find(c.name);
    EXPECT_EQ(e != nullptr ? e->key.id : -1, c.id) << c.name;
  }
  const SBaseFontEntry* times = Find("NimbusRomNo9L-MediItal");
  ASSERT_NE(times, nullptr);
  EXPECT_EQ(times->pitch_and_family, 0x12u);
  EXPECT_EQ(times->font_box_top, 921);
  EXPECT_EQ(FindBaseFont(nullptr, 0), nullptr);
  // The formatter writes one line per entry.
  const std::string dump = DumpOf(list);
  EXPECT_EQ(dump.rfind("0\tNimbusMonL-Regu\t0\t0x31\t335\t805\n", 0), 0u) << dump;
  EXPECT_NE(dump.find("13\tDingbats\t13\t00\t270\t820\n"), std::string::npos) << dump;
}

TEST(LatinCharSet, SortedListWithTheFourCodes) {
  for (uint32_t i = 1; i < kLatinCharCount; ++i)
    ASSERT_LT(std::strcmp(kLatinCharSet[i - 1].name, kLatinCharSet[i].name), 0) << i;
  ScopedInit init;
  TSortedList* list = CurrentContext()->enc_corresp_table;
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list->GetName(), "gpEncCorrespTable");
  EXPECT_EQ(list->GetCount(), kLatinCharCount);
  EXPECT_EQ(list->CheckSorted(), 1);
  const struct {
    const char* name;
    int codes[4];  // Standard, MacRoman, WinAnsi, PDFDoc
  } cases[] = {{"A", {65, 65, 65, 65}},
               {"Euro", {0, 0, 128, 160}},
               {"quotesingle", {169, 39, 39, 39}},
               {"quoteright", {39, 213, 146, 144}},
               {"bullet", {183, 165, 149, 128}},
               {"space", {32, 32, 32, 32}},
               {"minus", {0, 0, 0, 138}},
               {"Lslash", {232, 0, 0, 149}},
               {"ydieresis", {0, 216, 255, 255}},
               {"breve", {198, 249, 0, 24}}};
  for (const auto& c : cases) {
    const SLatinChar* ch = FindLatinChar(c.name);
    ASSERT_NE(ch, nullptr) << c.name;
    EXPECT_EQ(ch->standard, c.codes[0]) << c.name;
    EXPECT_EQ(ch->mac_roman, c.codes[1]) << c.name;
    EXPECT_EQ(ch->win_ansi, c.codes[2]) << c.name;
    EXPECT_EQ(ch->pdf_doc, c.codes[3]) << c.name;
  }
  EXPECT_EQ(FindLatinChar("alpha"), nullptr);
  EXPECT_EQ(FindLatinChar(nullptr), nullptr);
  EXPECT_EQ(DumpOf(list).rfind("0\tA\t65\t65\t65\t65\n1\tAE\t225\t174\t198\t198\n", 0), 0u);
}

TEST(FontTables, ReleasedAtTerminate) {
  GeneralInit();
  EXPECT_NE(CurrentContext()->base_font_list, nullptr);
  GeneralTerminate();
  EXPECT_EQ(CurrentContext(), nullptr);
  // A thread without a context still finds names in the tables.
  ASSERT_NE(FindLatinChar("Euro"), nullptr);
  EXPECT_EQ(FindLatinChar("Euro")->win_ansi, 128);
}

}  // namespace
}  // namespace pdf
