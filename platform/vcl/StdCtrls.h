// The standard controls of the forms: labels, push buttons, panels, edits, memos, combo boxes
// and check boxes.
#pragma once

#include <vector>

#include "platform/vcl/Forms.h"

namespace vcl {

// A caption drawn by the control itself; Transparent leaves the parent's background.
class TLabel : public TControl {
 public:
  TLabel(TComponent* owner, TWinControl* parent);
  TAlignment Alignment = TAlignment::taLeftJustify;
  bool WordWrap = false;
  bool Transparent = true;
  bool ShowAccelChar = true;

 protected:
  void Paint(HDC dc, const RECT& client) override;
};

// A push button (the system "Button" class). A ModalResult ends the modal form it is on.
class TButton : public TWinControl {
 public:
  TButton(TComponent* owner, TWinControl* parent);
  TModalResult ModalResult = mrNone;
  // Return presses the default button, Escape the cancel button.
  void SetDefault(bool value);
  bool Cancel = false;

 protected:
  void Click() override;
};

enum class TBevelCut { bvNone, bvLowered, bvRaised };

class TPanel : public TWinControl {
 public:
  TPanel(TComponent* owner, TWinControl* parent);
  TBevelCut BevelOuter = TBevelCut::bvRaised;
  TBevelCut BevelInner = TBevelCut::bvNone;
  TAlignment Alignment = TAlignment::taCenter;

 protected:
  void Paint(HDC dc, const RECT& client) override;
};

using TKeyPressEvent = std::function<void(TObject* sender, char16_t& key)>;

// A one-line edit (the system "Edit" class). OnKeyPress sees each typed character first and
// may replace it or drop it (set to 0).
class TEdit : public TWinControl {
 public:
  TEdit(TComponent* owner, TWinControl* parent);
  String Text() const { return Caption(); }
  void SetText(const String& text) { SetCaption(text); }
  // 0: no limit.
  void SetMaxLength(int length);
  int MaxLength() const { return max_length_; }
  void SetPasswordChar(char16_t c);
  void SetReadOnly(bool value);
  TNotifyEvent OnChange;
  TKeyPressEvent OnKeyPress;

 protected:
  TEdit(TComponent* owner, TWinControl* parent, DWORD style);
  LRESULT WndProc(UINT message, WPARAM wparam, LPARAM lparam) override;
  void CommandNotify(WORD code) override;

 private:
  int max_length_ = 0;
};

// A multi-line edit; its lines joined with CR LF.
class TMemo : public TEdit {
 public:
  TMemo(TComponent* owner, TWinControl* parent);
  std::vector<String> Lines() const;
  void SetLines(const std::vector<String>& lines);
};

enum class TComboBoxStyle { csDropDown, csDropDownList };

// A combo box (the system "ComboBox" class) with its item list.
class TComboBox : public TWinControl {
 public:
  TComboBox(TComponent* owner, TWinControl* parent, TComboBoxStyle style);
  void AddItem(const String& text);
  void ClearItems();
  void SetItems(const std::vector<String>& items);
  int ItemCount() const;
  String Item(int index) const;
  int ItemIndex() const;
  void SetItemIndex(int index);
  // The edit text (drop-down) or the selected item's text.
  String Text() const;
  void SetText(const String& text);
  TNotifyEvent OnChange;  // selection or typing changed the text
  TNotifyEvent OnSelect;  // an item was chosen

 protected:
  void CommandNotify(WORD code) override;
};

class TCheckBox : public TWinControl {
 public:
  TCheckBox(TComponent* owner, TWinControl* parent);
  bool Checked() const;
  void SetChecked(bool checked);
};

// The form a control sits on, or null.
TForm* GetParentForm(TControl* control);

}  // namespace vcl
