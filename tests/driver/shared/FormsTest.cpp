// The paper-form database against a fresh registry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/shared/Forms.h"
#include "driver/shared/ProductSettings.h"
#include "platform/registry/Registry.h"
#include "tests/support/Testing.h"

namespace {

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override { db_.Reload(true); }
  void StoreRaw(const char16_t* key_name, const void* data, DWORD size) {
    HKEY product = OpenProductKey(false, KEY_ALL_ACCESS);
    HKEY forms = OpenSubKey(product, u"Forms", true);
    HKEY key = OpenSubKey(forms, key_name, true);
    RegSetValueExW(key, nullptr, 0, REG_BINARY, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
    RegCloseKey(forms);
    RegCloseKey(product);
  }
  tsl::testing::ScopedMachineRoot root_;
  FormDatabase db_;
};

TEST_F(FormsTest, FreshSystemHasTheBuiltInForms) {
  ASSERT_EQ(db_.Forms().size(), kBuiltInFormCount);
  auto favorites = db_.Favorites();
  ASSERT_EQ(favorites.size(), kBuiltInFormCount);
  EXPECT_EQ(favorites.front(), 1);
  EXPECT_EQ(favorites.back(), 269);
  EXPECT_EQ(db_.FindById(35)->width, 1760);
  EXPECT_EQ(db_.FindByName(u"A4")->id, 9);
  EXPECT_EQ(db_.FindByName(u"a4"), nullptr);
  EXPECT_EQ(db_.FindBySize({300, 2100}, {300, 2970})->id, 9);
  EXPECT_EQ(db_.FindBySize({300, 2101}, {300, 2970}), nullptr);
  EXPECT_EQ(db_.DeleteForm(9), 0);
}

TEST_F(FormsTest, AddDeleteAndReuseIds) {
  EXPECT_EQ(db_.AddForm(u"A4", 1, 1, 1), nullptr);
  auto first = db_.AddForm(u"Mine", 1000, 2000, 1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->id, 270);
  EXPECT_EQ(db_.AddForm(u"Second", 1000, 2000, 0)->id, 271);
  EXPECT_EQ(db_.Favorites().back(), 271);
  EXPECT_EQ(db_.DeleteForm(270), 1);
  EXPECT_EQ(db_.FindById(270), nullptr);
  EXPECT_EQ(first->name, u"Mine");  // a record held by a caller outlives its deletion
  EXPECT_EQ(db_.AddForm(u"Third", 500, 500, 1)->id, 270);
  EXPECT_EQ(db_.FindById(271)->name, u"Second");
  EXPECT_EQ(db_.AddForm(u"A name that is much longer than thirty-one", 5, 5, 1)->name.size(), 31u);
}

TEST_F(FormsTest, SaveWritesRecordsTheRegistryToolCanRead) {
  db_.AddForm(u"Poster", 3000, 4000, 1);
  db_.Save();
  std::string tool = tsl::testing::BuiltFile("tslreg");
  auto forms =
      tsl::testing::RunProgram({tool, "query", "HKCU\\Software\\Norvane\\Tessaline\\Forms\\010e"});
  ASSERT_EQ(forms.exit_code, 0) << forms.err;
  EXPECT_NE(forms.out.find("REG_BINARY"), std::string::npos) << forms.out;
  uint8_t stored[100];
  HKEY product = OpenProductKey(false, KEY_READ);
  DWORD size = sizeof(stored);
  ASSERT_EQ(RegGetValueW(product, u"Forms\\010e", nullptr, RRF_RT_ANY, nullptr, stored, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, 88u);
  uint8_t favorites[200];
  size = sizeof(favorites);
  ASSERT_EQ(RegQueryValueExW(product, u"Favorites", nullptr, nullptr, favorites, &size),
            ERROR_SUCCESS);
  RegCloseKey(product);
  EXPECT_EQ(size, 88u);  // 43 built-in ids and 270
  EXPECT_EQ(favorites[size - 2], 0x0e);
  EXPECT_EQ(favorites[size - 1], 0x01);
  auto tool_favorites = tsl::testing::RunProgram(
      {tool, "query", "HKCU\\Software\\Norvane\\Tessaline", "/v", "Favorites"});
  EXPECT_NE(tool_favorites.out.find("0E01\n"), std::string::npos) << tool_favorites.out;

  FormDatabase reread;
  reread.Reload(true);
  ASSERT_NE(reread.FindById(270), nullptr);
  EXPECT_EQ(reread.FindById(270)->name, u"Poster");
}

TEST_F(FormsTest, StoredRecordsAreChecked) {
  FormRecord record{u"Legal copy", 5, 0, 8500, 14000};
  StoredForm builtin_id = EncodeStoredForm(record);
  StoreRaw(u"0005", &builtin_id, sizeof(builtin_id));
  record.id = 300;
  StoredForm good = EncodeStoredForm(record);
  uint8_t long_value[90] = {};
  std::memcpy(long_value, &good, sizeof(good));
  StoreRaw(u"0100", long_value, sizeof(long_value));
  record.id = 301;
  StoredForm unterminated = EncodeStoredForm(record);
  for (auto& c : unterminated.name) {
    c = u'x';
  }
  StoreRaw(u"012d", &unterminated, sizeof(unterminated));
  record.id = 302;
  StoredForm after_bad_name = EncodeStoredForm(record);
  StoreRaw(u"abc", &after_bad_name, sizeof(after_bad_name));
  StoreRaw(u"zzzz", &after_bad_name, sizeof(after_bad_name));
  db_.Reload(true);
  EXPECT_EQ(db_.FindById(5)->name, u"US Legal");
  EXPECT_EQ(db_.FindById(300), nullptr);
  ASSERT_NE(db_.FindById(301), nullptr);
  EXPECT_EQ(db_.FindById(301)->name.size(), 31u);
  // "abc" sorts after "012d" and before "zzzz" and ends the enumeration.
  EXPECT_EQ(db_.FindById(302), nullptr);
  EXPECT_EQ(db_.Forms().size(), kBuiltInFormCount + 1);
}

TEST_F(FormsTest, UnloadWithoutChangesKeepsStoredForms) {
  db_.AddForm(u"Keep", 1000, 1000, 1);
  db_.Save();
  FormDatabase never_loaded;
  never_loaded.SaveAtUnload();
  FormDatabase unchanged;
  unchanged.Reload(true);
  unchanged.SaveAtUnload();
  FormDatabase check;
  check.Reload(true);
  EXPECT_NE(check.FindById(270), nullptr);
}

// Two stores loaded from the same registry, as the driver and the engine are: each save applies
// only its own changes, so neither drops what the other stored.
TEST_F(FormsTest, TwoWritersKeepEachOthersForms) {
  db_.AddForm(u"Old", 1000, 1000, 1);
  db_.Save();
  FormDatabase other;
  other.Reload(true);
  auto ours = db_.AddForm(u"Ours", 1000, 1000, 1);
  auto theirs = other.AddForm(u"Theirs", 2000, 2000, 1);
  ASSERT_EQ(ours->id, 271);
  ASSERT_EQ(theirs->id, 271);
  other.Save();
  db_.Save();  // 271 is taken: ours moves on to 272
  EXPECT_EQ(db_.FindByName(u"Ours")->id, 272);
  EXPECT_EQ(ours->id, 271);  // the record a caller held is unchanged
  other.DeleteForm(270);
  other.Save();
  FormDatabase check;
  check.Reload(true);
  EXPECT_EQ(check.FindById(270), nullptr);
  ASSERT_NE(check.FindById(271), nullptr);
  EXPECT_EQ(check.FindById(271)->name, u"Theirs");
  ASSERT_NE(check.FindById(272), nullptr);
  EXPECT_EQ(check.FindById(272)->name, u"Ours");
  std::vector<uint16_t> favorites = check.Favorites();
  ASSERT_EQ(favorites.size(), kBuiltInFormCount + 2);
  EXPECT_EQ(favorites[kBuiltInFormCount], 271);
  EXPECT_EQ(favorites[kBuiltInFormCount + 1], 272);
}

TEST_F(FormsTest, NamesCompareAfterTheCut) {
  const std::u16string name(31, u'n');
  ASSERT_NE(db_.AddForm(name + u"1", 1, 1, 0), nullptr);
  EXPECT_EQ(db_.AddForm(name + u"2", 1, 1, 0), nullptr);
  EXPECT_EQ(db_.AddForm(name, 1, 1, 0), nullptr);
}

TEST(FormFavoritesTest, InsertAndRemove) {
  FormFavorites f;
  f.Insert(1, -1);
  f.Insert(2, -1);
  f.Insert(3, 0);
  f.Insert(4, 99);
  f.Insert(2, 0);
  EXPECT_EQ(f.ids(), (std::vector<uint16_t>{3, 1, 2, 4}));
  f.Remove(1);
  f.Remove(77);
  EXPECT_EQ(f.ids(), (std::vector<uint16_t>{3, 2, 4}));
}

}  // namespace

// Every user id taken: the next add fails until a form is deleted, which frees its id for the
// next add. Filling the range must cost no more than a walk per form.
TEST_F(FormsTest, FullIdRangeRefusesAddsUntilAFormIsDeleted) {
  const int count = kLastUserFormId - kFirstUserFormId + 1;
  for (int i = 0; i < count; ++i) {
    std::string name = "Form " + std::to_string(i);
    auto form = db_.AddForm(std::u16string(name.begin(), name.end()), 1000, 1000, 0);
    ASSERT_NE(form, nullptr) << i;
    ASSERT_EQ(form->id, kFirstUserFormId + i);
  }
  EXPECT_EQ(db_.NextFreeId(), 0);
  EXPECT_EQ(db_.AddForm(u"One more", 1000, 1000, 0), nullptr);
  EXPECT_EQ(db_.Forms().size(), kBuiltInFormCount + count);
  EXPECT_EQ(db_.FindByName(u"Form 32496")->id, kLastUserFormId);
  ASSERT_EQ(db_.DeleteForm(5000), 1);
  EXPECT_EQ(db_.NextFreeId(), 5000);
  EXPECT_EQ(db_.AddForm(u"One more", 1000, 1000, 0)->id, 5000);
  EXPECT_EQ(db_.Favorites().size(), kBuiltInFormCount + count);
}
