// The paper-form manager (the favourites the page set-up page offers, beside a dictionary of
// all known forms) and the custom-format dialog that makes new user forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "driver/shared/Forms.h"
#include "driver/shared/dialog/Dialog.h"
#include "driver/shared/dialog/Window.h"
#include "platform/user/CommCtrl.h"

namespace ui {

inline constexpr WORD kFormManagerTemplate = 139, kCustomFormatTemplate = 155;

// "Name (W x H unit)" of a form in its own unit; empty for a unit outside the two.
std::u16string PaperDescription(const FormRecord& form);

// The dictionary's groups: name and the first and last position in the database's list.
struct FormGroup {
  const char16_t* name;
  int first, last;
};
inline constexpr int kFormGroupCount = 6;
extern const FormGroup kFormGroups[kFormGroupCount];

// The form dictionary: a tree view drawn by the manager (groups as rounded bands with a
// plus/minus box, forms as framed rows); a click on a group opens or closes it.
class FormTree : public Prn::Window {
 public:
  bool HandleMessage(HWND window,
                     UINT message,
                     WPARAM wparam,
                     LPARAM lparam,
                     LRESULT* result) override;
  HTREEITEM hot() const { return hot_; }

 private:
  LRESULT CustomDraw(NMTVCUSTOMDRAW* draw);
  HTREEITEM ItemAt(POINT point) const;
  HTREEITEM hot_ = nullptr;
};

class FormManager : public TSL::Dialog {
 public:
  FormManager() : TSL::Dialog(kFormManagerTemplate) {}

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Localize() override;

  const std::vector<uint16_t>& favorites() const { return favorites_; }
  int position() const { return position_; }

 private:
  void FillTree();
  // The form id of the tree's focused item, or 0 for a group or nothing.
  uint16_t FocusedForm() const;
  void StoreFavorites(std::vector<uint16_t> ids);
  void CreateCustomFormat();

  FormTree tree_;
  std::vector<uint16_t> favorites_;
  int position_ = 0;
  uint32_t pending_ = 0;
};

// The result of the custom-format dialog: name, width and height in the unit, the unit.
struct CustomFormat {
  char16_t name[32] = {};
  int32_t width = 0;
  int32_t height = 0;
  uint8_t unit = 1;
};

class CustomFormatDialog : public TSL::Dialog {
 public:
  // Starts from the width, height and unit of the database's second form.
  explicit CustomFormatDialog(CustomFormat* result);

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;

 private:
  void TakeLength(int id, PaperLength* length);
  CustomFormat* result_;
  PaperLength width_, height_;
  uint8_t unit_ = 1;
  std::u16string name_;
  uint32_t pending_ = 0;
};

// Runs the manager modally over `owner`. True when it ran (it always saves as it closes).
bool RunFormManager(HWND owner);

}  // namespace ui
