// The paper-form manager and the custom-format dialog: moving favourites at the ends of the
// list, removing built-in and user forms, a custom 100 x 200 mm form, and a second writer whose
// form survives the manager's save.
#include "driver/ui/FormManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/driver/ui/UiTesting.h"
#include "tests/support/Testing.h"

namespace {

// Runs the real manager dialog from scripted callbacks and judges it in three places: the ids in
// its favourites list, the shared FormDatabase instance it edits, and a separate FormDatabase that
// reloads what was saved. Scripts have to be queued before the manager starts, because it is
// modal.
class FormManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_testing::TestModule();
    user::ResetScript();
    // The shared instance outlives a single test, so it is reloaded to drop forms that an earlier
    // test left in memory.
    FormDatabase::Instance().Reload(true);
  }
  // Runs the manager; `during` acts on its window, then Close is clicked.
  void Run(std::function<void(HWND)> during) {
    user::Script(user::Expect().Title(u"Paper Form Manager").Call(during).Click(IDOK));
    EXPECT_TRUE(ui::RunFormManager(nullptr));
    std::string error;
    EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;
  }
  static void Click(HWND dialog, int id) {
    SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
  }
  // LB_SETCURSEL sends the dialog no selection notification, so the manager has to look up the
  // selection when a button is clicked. An index of -1 clears the selection.
  static void SelectFavorite(HWND dialog, LRESULT index) {
    SendMessageW(GetDlgItem(dialog, 1104), LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  }
  // Takes the form id from each entry's item data, in display order, so that positions in the
  // result are also list indexes for SelectFavorite.
  static std::vector<uint16_t> Listed(HWND dialog) {
    HWND list = GetDlgItem(dialog, 1104);
    std::vector<uint16_t> ids;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i)
      ids.push_back(
          static_cast<uint16_t>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0)));
    return ids;
  }

  tsl::testing::ScopedMachineRoot root_;
};

TEST_F(FormManagerTest, MovesStopAtTheEnds) {
  Run([&](HWND dialog) {
    const std::vector<uint16_t> start = Listed(dialog);
    // With only two entries the two moves below would cancel out: AB becomes BA and then AB again.
    // With three, ABC becomes ACB and then CAB.
    ASSERT_GE(start.size(), 3u);
    SelectFavorite(dialog, 0);
    Click(dialog, 1146);  // Move Up on the first entry
    EXPECT_EQ(Listed(dialog), start);
    const auto last = static_cast<LRESULT>(start.size() - 1);
    SelectFavorite(dialog, last);
    Click(dialog, 1145);  // Move Down on the last entry
    EXPECT_EQ(Listed(dialog), start);
    Click(dialog, 1146);  // Move Up on the last entry
    std::vector<uint16_t> moved = start;
    std::swap(moved[moved.size() - 1], moved[moved.size() - 2]);
    EXPECT_EQ(Listed(dialog), moved);
    // The selection follows the moved entry, so repeated clicks keep moving the same form.
    EXPECT_EQ(SendMessageW(GetDlgItem(dialog, 1104), LB_GETCURSEL, 0, 0), last - 1);
    SelectFavorite(dialog, 0);
    Click(dialog, 1145);  // Move Down on the first entry
    std::swap(moved[0], moved[1]);
    EXPECT_EQ(Listed(dialog), moved);
  });
}

TEST_F(FormManagerTest, CustomFormIsAddedAndSurvivesASecondWriter) {
  // Both dialogs are scripted up front, because the second one opens from inside the first one's
  // callback.
  user::Script(user::Expect()
                   .Title(u"Paper Form Manager")
                   .Call([&](HWND dialog) {
                     // Another process adds a form while the manager is open.
                     FormDatabase other;
                     // Reloaded first, so that this writer adds its form to the current set before
                     // saving.
                     other.Reload(true);
                     ASSERT_TRUE(other.AddForm(u"Other writer", 1000, 1000, 1));
                     other.Save();
                     // Returns only after the custom-format dialog has closed, so the new form can
                     // be looked up on the next line. The other writer has already saved by then,
                     // and the manager's own save must keep that form.
                     Click(dialog, 1155);
                     EXPECT_NE(FormDatabase::Instance().FindByName(u"Custom 100x200"), nullptr);
                   })
                   .Click(IDOK));
  user::Script(user::Expect()
                   .Title(u"Create custom format")
                   .Call([](HWND dialog) {
                     // OK stays greyed until there is a new name.
                     EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
                     // The unit is chosen before the sizes are entered, so that 100 and 200 are
                     // read as millimetres.
                     SendMessageW(GetDlgItem(dialog, 1178), CB_SETCURSEL, 0, 0);  // mm
                     SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(1178, CBN_SELCHANGE),
                                  reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1178)));
                     for (auto [id, text] :
                          {std::pair<int, const char16_t*>{1176, u"100"}, {1177, u"200"}}) {
                       SetWindowTextW(GetDlgItem(dialog, id), text);
                       // The text alone is not enough: the size is taken when its field loses
                       // focus, so that notification is sent for each of the two.
                       SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, EN_KILLFOCUS),
                                    reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
                     }
                     SetWindowTextW(GetDlgItem(dialog, 1175), u"A4");  // a name in use
                     SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(1175, EN_CHANGE),
                                  reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1175)));
                     EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
                     SetWindowTextW(GetDlgItem(dialog, 1175), u"Custom 100x200");
                     SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(1175, EN_CHANGE),
                                  reinterpret_cast<LPARAM>(GetDlgItem(dialog, 1175)));
                     EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDOK)));
                   })
                   .Click(IDOK));
  EXPECT_TRUE(ui::RunFormManager(nullptr));
  std::string error;
  EXPECT_TRUE(user::ScriptDone(2000, &error)) << error;

  // A fresh object reads what was saved, so these checks do not rest on the shared instance's
  // memory.
  FormDatabase check;
  check.Reload(true);
  FormDatabase::Form custom = check.FindByName(u"Custom 100x200");
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->unit, 1);
  // Sizes are stored in tenths of a millimetre here: 100 mm becomes 1000 and 200 mm becomes 2000.
  EXPECT_EQ(custom->width, 1000);
  EXPECT_EQ(custom->height, 2000);
  EXPECT_NE(check.FindByName(u"Other writer"), nullptr);
  // A new custom form also joins the favourites without a separate step.
  const std::vector<uint16_t> favorites = check.Favorites();
  EXPECT_NE(std::find(favorites.begin(), favorites.end(), custom->id), favorites.end());
}

TEST_F(FormManagerTest, RemovingBuiltInAndUserForms) {
  FormDatabase::Form user_form = FormDatabase::Instance().AddForm(u"Mine", 1500, 1500, 1);
  ASSERT_NE(user_form, nullptr);
  // Saved before the manager runs, so the final check proves that the removal itself was saved,
  // not just that the form never was.
  FormDatabase::Instance().Save();
  Run([&](HWND dialog) {
    std::vector<uint16_t> ids = Listed(dialog);
    // Taken from the front of the list, where the test expects a built-in form and not the one
    // just added.
    const uint16_t built_in = ids.front();
    SelectFavorite(dialog, 0);
    Click(dialog, 1144);
    const std::vector<uint16_t> after = Listed(dialog);
    EXPECT_EQ(std::count(after.begin(), after.end(), built_in), 0);
    // Removing a built-in form only takes it off the favourites; the form stays in the database.
    // The user form further down is deleted from the database as well.
    EXPECT_NE(FormDatabase::Instance().FindById(built_in), nullptr);
    // Read again because the first removal shifted the later entries up by one.
    ids = Listed(dialog);
    auto at = std::find(ids.begin(), ids.end(), user_form->id);
    ASSERT_NE(at, ids.end());
    SelectFavorite(dialog, at - ids.begin());
    Click(dialog, 1144);
    EXPECT_EQ(FormDatabase::Instance().FindById(user_form->id), nullptr);
    // Removing without a selection does nothing.
    SelectFavorite(dialog, -1);
    const std::vector<uint16_t> before = Listed(dialog);
    Click(dialog, 1144);
    EXPECT_EQ(Listed(dialog), before);
  });
  FormDatabase check;
  check.Reload(true);
  EXPECT_EQ(check.FindByName(u"Mine"), nullptr);
}

}  // namespace
