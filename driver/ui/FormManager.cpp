/*
 * Shows the paper-form manager and the custom-format dialog, and paints the form tree. Each
 * command in the manager changes the favourites in the database and the copy in favorites_
 * together, then sets a bit in pending_; the next Update rebuilds the list box from that copy. The
 * tree is filled once, when the dialog opens, and serves as the source for additions. The
 * custom-format dialog writes to a CustomFormat owned by its caller only on OK, and the manager
 * then passes it to the database. The database is saved when the manager closes.
 */
#include "driver/ui/FormManager.h"

#include <algorithm>

#include "driver/shared/Localizer.h"
#include "driver/shared/dialog/Helpers.h"
#include "driver/shared/dialog/WindowBinding.h"
#include "driver/ui/SettingsTexts.h"
#include "platform/user/CommCtrl.h"

namespace ui {

namespace {

constexpr int kFavorites = 1104, kTree = 1057, kAdd = 1143, kRemove = 1144, kMoveUp = 1146,
              kMoveDown = 1145, kCustom = 1155;
constexpr uint32_t kPendingList = 0x2;
// Tree item parameters: a form's id, or these for the rest.
constexpr LPARAM kGroupItem = 0, kEmptyItem = -1;

}  // namespace

// The numbers are inclusive positions in the list that Forms() returns, not form ids, so a change
// to the order of that list moves forms between groups. Positions outside the ranges, such as 4,
// 7, 13, 18 to 21 and 36, get no row in the tree.
const FormGroup kFormGroups[kFormGroupCount] = {
    {u"ANSI", 0, 3},           {u"ISO A", 8, 12},          {u"ISO B", 14, 17},
    {u"North American", 5, 6}, {u"Architectural", 37, 41}, {u"Envelope", 22, 35}};

std::u16string PaperDescription(const FormRecord& form) {
  int decimals = 0, divisor = 1;
  // This test must come before the kUnits lookup, since form.unit is used there as an array index.
  if (!UnitDisplay(form.unit, &decimals, &divisor))
    return {};
  static const char16_t* const kUnits[3] = {u"inches", u"mm", u"pixels"};
  return form.name + u" (" + FormatLength(form.width, decimals, divisor) + u" x " +
         FormatLength(form.height, decimals, divisor) + u" " + kUnits[form.unit] + u")";
}

HTREEITEM FormTree::ItemAt(POINT point) const {
  // The flags the control writes back are not looked at, so a point beside the label on an item's
  // row counts as that item too. Below the last row the result is null.
  TVHITTESTINFO hit{point, 0, nullptr};
  return reinterpret_cast<HTREEITEM>(
      SendMessageW(window_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
}

// Painting takes two stages: the answer to the control's own prepaint asks for a call per item,
// and each item is then drawn in full here. CDRF_SKIPDEFAULT stops the control from painting its
// standard item over the result.
LRESULT FormTree::CustomDraw(NMTVCUSTOMDRAW* draw) {
  if (draw->nmcd.dwDrawStage == CDDS_PREPAINT)
    return CDRF_NOTIFYITEMDRAW;
  if (draw->nmcd.dwDrawStage != CDDS_ITEMPREPAINT)
    return CDRF_DODEFAULT;
  HDC dc = draw->nmcd.hdc;
  auto item = reinterpret_cast<HTREEITEM>(draw->nmcd.dwItemSpec);
  char16_t text[128] = {};
  TVITEMW data{};
  data.mask = TVIF_TEXT | TVIF_STATE;
  data.hItem = item;
  // The expanded bit is requested along with the text because it decides further down between a
  // plus and a minus.
  data.stateMask = TVIS_EXPANDED;
  data.pszText = text;
  data.cchTextMax = 128;
  SendMessageW(window_, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data));
  RECT row = draw->nmcd.rc;
  RECT client{};
  GetClientRect(window_, &client);
  // Extends the row to the client edge, so the frame spans the whole width whatever the length of
  // the text.
  row.right = client.right;
  FillRect(dc, &row, GetSysColorBrush(COLOR_WINDOW));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const int height = row.bottom - row.top;
  // The old brush and pen go back into the device context before the new ones are deleted, because
  // a GDI object must not be deleted while it is selected.
  auto frame = [dc](const RECT& rect, COLORREF fill, COLORREF border, int corner) {
    HBRUSH brush = CreateSolidBrush(fill);
    HPEN pen = CreatePen(PS_SOLID, 1, border);
    HGDIOBJ old_brush = SelectObject(dc, brush);
    HGDIOBJ old_pen = SelectObject(dc, pen);
    if (corner > 0)
      RoundRect(dc, rect.left, rect.top, rect.right, rect.bottom, corner, corner);
    else
      Rectangle(dc, rect.left, rect.top, rect.right, rect.bottom);
    SelectObject(dc, old_brush);
    SelectObject(dc, old_pen);
    DeleteObject(brush);
    DeleteObject(pen);
  };
  // Forms sit one level below the groups; level 0 falls through to the band and its sign.
  if (draw->iLevel > 0) {
    RECT box{row.left + 1, row.top + 1, row.right - 1, row.bottom - 1};
    // The row under the mouse looks the same as the selected one; hot_ is kept up to date by the
    // WM_MOUSEMOVE branch of HandleMessage.
    const bool marked = (draw->nmcd.uItemState & CDIS_SELECTED) || item == hot_;
    frame(box, marked ? RGB(192, 192, 192) : RGB(255, 255, 255),
          marked ? RGB(139, 139, 139) : RGB(202, 202, 202), 0);
    RECT label{box.left + 5, box.top, box.right, box.bottom};
    DrawTextW(dc, text, -1, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    return CDRF_SKIPDEFAULT;
  }
  RECT band{row.left + 1, row.top + 1, row.right - 1, row.bottom - 1};
  frame(band, RGB(212, 208, 200), RGB(202, 199, 190), height * 3 / 10);
  // With the 20-pixel rows set in FillTree, side starts at 10 and becomes 9, the sign begins 5
  // pixels below the top of the row, and its middle lies 4 pixels further down. Each bar is then 4
  // pixels long and 1 thick.
  int side = height / 2;
  side -= (side % 2 == 0) ? 1 : 0;  // odd, so the bars sit in the middle
  const int top = row.top + (height - side) / 2;
  RECT sign{band.left + 4, top, band.left + 4 + side, top + side};
  frame(sign, RGB(255, 255, 255), RGB(128, 128, 128), 0);
  const int middle_y = top + side / 2, middle_x = sign.left + side / 2;
  HBRUSH black = CreateSolidBrush(RGB(0, 0, 0));
  RECT bar{middle_x - side / 4, middle_y, middle_x - side / 4 + side / 2, middle_y + 1};
  FillRect(dc, &bar, black);
  // The upright turns the minus into a plus, so it is drawn only while the group is closed.
  if (!(data.state & TVIS_EXPANDED)) {
    RECT upright{middle_x, middle_y - side / 4, middle_x + 1, middle_y - side / 4 + side / 2};
    FillRect(dc, &upright, black);
  }
  DeleteObject(black);
  RECT label{sign.right + 6, band.top, band.right, band.bottom};
  DrawTextW(dc, text, -1, &label, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  return CDRF_SKIPDEFAULT;
}

bool FormTree::HandleMessage(HWND window,
                             UINT message,
                             WPARAM wparam,
                             LPARAM lparam,
                             LRESULT* result) {
  // The tree's own notifications, which Windows sends to the parent, are expected back here with
  // kReflectBase added to the message number.
  if (message == WM_NOTIFY + Prn::kReflectBase && lparam) {
    auto* header = reinterpret_cast<NMHDR*>(lparam);
    if (header->code == NM_CUSTOMDRAW) {
      *result = CustomDraw(reinterpret_cast<NMTVCUSTOMDRAW*>(lparam));
      return true;
    }
    // NM_CLICK carries no position, so the cursor is queried and converted to client coordinates.
    // A click anywhere on a group's row toggles it; for a form the expand message has no effect,
    // as it has no children.
    if (header->code == NM_CLICK) {
      POINT point{};
      GetCursorPos(&point);
      ScreenToClient(window, &point);
      if (HTREEITEM item = ItemAt(point))
        SendMessageW(window, TVM_EXPAND, TVE_TOGGLE, reinterpret_cast<LPARAM>(item));
      *result = 0;
      return true;
    }
  }
  if (message == WM_MOUSEMOVE) {
    // The casts to short keep the sign: an x of -1 arrives as 65535 in the low word and would
    // otherwise be taken for a point far to the right.
    const POINT point{static_cast<short>(LOWORD(static_cast<DWORD>(lparam))),
                      static_cast<short>(HIWORD(static_cast<DWORD>(lparam)))};
    HTREEITEM item = ItemAt(point);
    // Repaints only when the mouse reaches another item, not on each move. The background need not
    // be erased, since CustomDraw fills the row itself. The message still goes on to the base
    // class.
    if (item != hot_) {
      hot_ = item;
      InvalidateRect(window, nullptr, FALSE);
    }
  }
  return Prn::Window::HandleMessage(window, message, wparam, lparam, result);
}

void FormManager::OnInitDialog() {
  position_ = 0;
  tree_.AttachToWindow(GetDlgItem(window_, kTree));
  favorites_ = FormDatabase::Instance().Favorites();
  FillTree();
  Prn::CenterWindow(window_, GetParent(window_), true);
  // With all bits set, the first Update fills the favourites list.
  pending_ = ~0u;
  Localize();
}

void FormManager::Localize() {
  pending_ |= kPendingList;
  Prn::TranslateDialog(window_, kFormManagerTemplate);
}

void FormManager::FillTree() {
  HWND tree = GetDlgItem(window_, kTree);
  // Removing the old items first lets the tree be filled again without doubling its rows.
  SendMessageW(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  SendMessageW(tree, TVM_SETITEMHEIGHT, 20, 0);
  SendMessageW(tree, TVM_SETINDENT, 25, 0);
  const std::vector<FormDatabase::Form> forms = FormDatabase::Instance().Forms();
  for (const FormGroup& group : kFormGroups) {
    TVINSERTSTRUCTW insert{};
    insert.hParent = TVI_ROOT;
    insert.hInsertAfter = TVI_LAST;
    insert.item.mask = TVIF_TEXT | TVIF_PARAM;
    insert.item.pszText = const_cast<LPWSTR>(group.name);
    insert.item.lParam = kGroupItem;
    // The handle returned for the group is needed as the parent of the rows inserted below.
    auto root = reinterpret_cast<HTREEITEM>(
        SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&insert)));
    // A position past the end of the list still gets a row, with no text and kEmptyItem as its
    // parameter. With 40 forms, for example, the group 37 to 41 shows three forms and two blank
    // rows.
    for (int position = group.first; position <= group.last; ++position) {
      std::u16string text;
      LPARAM param = kEmptyItem;
      if (position >= 0 && static_cast<size_t>(position) < forms.size()) {
        text = PaperDescription(*forms[static_cast<size_t>(position)]);
        param = forms[static_cast<size_t>(position)]->id;
      }
      TVINSERTSTRUCTW child{};
      child.hParent = root;
      child.hInsertAfter = TVI_LAST;
      child.item.mask = TVIF_TEXT | TVIF_PARAM;
      child.item.pszText = text.data();
      child.item.lParam = param;
      SendMessageW(tree, TVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&child));
    }
  }
}

uint16_t FormManager::FocusedForm() const {
  HWND tree = GetDlgItem(window_, kTree);
  auto item = reinterpret_cast<HTREEITEM>(SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0));
  if (!item)
    return 0;
  TVITEMW data{};
  data.mask = TVIF_PARAM;
  data.hItem = item;
  if (!SendMessageW(tree, TVM_GETITEMW, 0, reinterpret_cast<LPARAM>(&data)))
    return 0;
  // The range test turns group rows (0) and blank rows (-1) into "no form". Without it, -1 would
  // be cut to the id 65535.
  return data.lParam > 0 && data.lParam <= 0xFFFF ? static_cast<uint16_t>(data.lParam) : 0;
}

void FormManager::Update() {
  // The bits are taken and cleared before the work starts, so a bit set during the rebuild is kept
  // for the next call.
  const uint32_t bits = pending_;
  pending_ = 0;
  if (!(bits & kPendingList))
    return;
  HWND list = GetDlgItem(window_, kFavorites);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  FormDatabase& database = FormDatabase::Instance();
  for (uint16_t id : favorites_) {
    FormDatabase::Form form = database.FindById(id);
    // An id without a form gets no row but stays in favorites_. Row numbers and vector positions
    // can therefore differ, which is why each row carries its id as item data and OnCommand
    // searches by id.
    if (!form)
      continue;
    const std::u16string text = PaperDescription(*form);
    const LRESULT at = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(at), id);
  }
  // position_ is -1 after an addition made with nothing selected, and the list then shows no
  // selection.
  SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(position_), 0);
}

void FormManager::StoreFavorites(std::vector<uint16_t> ids) {
  // The database must be given the list first: the next line moves the contents out of ids.
  FormDatabase::Instance().SetFavorites(ids);
  favorites_ = std::move(ids);
}

void FormManager::CreateCustomFormat() {
  // Both objects live on this stack frame, which is enough because DialogBoxParamW returns only
  // after the dialog has ended.
  CustomFormat format;
  CustomFormatDialog dialog(&format);
  const INT_PTR result =
      DialogBoxParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(kCustomFormatTemplate), window_,
                      dialog.GetDialogProc(), reinterpret_cast<LPARAM>(&dialog));
  if (result != 1)
    return;
  // A name already used is refused by the database and changes nothing.
  if (FormDatabase::Instance().AddForm(format.name, format.width, format.height, format.unit))
    favorites_ = FormDatabase::Instance().Favorites();
}

LRESULT FormManager::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  if (code != BN_CLICKED)
    return 0;
  *handled = true;
  FormDatabase& database = FormDatabase::Instance();
  HWND list = GetDlgItem(window_, kFavorites);
  const LRESULT selected = SendMessageW(list, LB_GETCURSEL, 0, 0);
  const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
  // The list is rebuilt after every command: the user's selection is what it shows again.
  if (selected >= 0)
    position_ = static_cast<int>(selected);
  // The row must exist: for a bad one the list box answers -1, which would become the id 65535.
  // The callers below check the row first.
  auto id_at = [&](LRESULT at) {
    return static_cast<uint16_t>(SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(at), 0));
  };
  switch (id) {
    // Both buttons save, because the changes were already made in the database as the user worked;
    // Cancel undoes nothing.
    case IDOK:
    case IDCANCEL:
      database.Save();
      EndDialog(window_, id);
      return Prn::kNoResult;
    case kAdd: {
      // Unlike the other commands, an addition drops the remembered position when nothing is
      // selected.
      position_ = static_cast<int>(selected);
      const uint16_t form = FocusedForm();
      // Groups and blank rows give 0 and are ignored, as is a form that is already a favourite.
      if (form && std::find(favorites_.begin(), favorites_.end(), form) == favorites_.end()) {
        FormFavorites favorites;
        favorites.Assign(favorites_);
        // After the selected entry, or at the end without one.
        int at = static_cast<int>(favorites_.size());
        if (selected >= 0) {
          // With favourites 5, 1, 9 and the row of 1 selected, the search stops at index 1 and the
          // new form goes in at 2, between 1 and 9.
          auto it = std::find(favorites_.begin(), favorites_.end(), id_at(selected));
          at = static_cast<int>(it - favorites_.begin()) + 1;
        }
        favorites.Insert(form, at);
        StoreFavorites(favorites.ids());
      }
      break;
    }
    case kRemove: {
      if (selected < 0)
        break;
      const uint16_t form = id_at(selected);
      // A user form is deleted from the database itself, not just from the favourites, and the
      // list is then read back. A built-in form, or one the database will not delete, only leaves
      // the favourites.
      if (form >= kFirstUserFormId && database.DeleteForm(form)) {
        favorites_ = database.Favorites();
      } else {
        std::vector<uint16_t> ids = favorites_;
        std::erase(ids, form);
        StoreFavorites(std::move(ids));
      }
      break;
    }
    case kMoveUp:
    case kMoveDown: {
      // Moving the first row up gives -1 and moving the last one down gives count; the test below
      // refuses both.
      const LRESULT other = id == kMoveUp ? selected - 1 : selected + 1;
      if (selected < 0 || other < 0 || other >= count)
        break;
      std::vector<uint16_t> ids = favorites_;
      // Searching by id keeps the swap right when some favourites have no row. With 5, 77, 9 and
      // no form for 77, moving 9 up gives 9, 77, 5.
      auto a = std::find(ids.begin(), ids.end(), id_at(selected));
      auto b = std::find(ids.begin(), ids.end(), id_at(other));
      if (a == ids.end() || b == ids.end())
        break;
      std::iter_swap(a, b);
      StoreFavorites(std::move(ids));
      // The selection follows the moved form, so repeated clicks keep moving the same one.
      position_ = static_cast<int>(other);
      break;
    }
    case kCustom:
      CreateCustomFormat();
      break;
    default:
      *handled = false;
      return 0;
  }
  pending_ |= kPendingList;
  return Prn::kNoResult;
}

namespace {

constexpr int kName = 1175, kWidthEdit = 1176, kHeightEdit = 1177, kUnitList = 1178;
constexpr uint32_t kPendingLengths = 0x1, kPendingOk = 0x2;
// Units list positions and their unit codes: mm, then inches.
constexpr uint8_t kCustomUnits[2] = {1, 0};

}  // namespace

CustomFormatDialog::CustomFormatDialog(CustomFormat* result)
    : TSL::Dialog(kCustomFormatTemplate), result_(result) {
  const std::vector<FormDatabase::Form> forms = FormDatabase::Instance().Forms();
  // Without a second form the members keep their defaults, including unit code 1.
  if (forms.size() > 1) {
    unit_ = forms[1]->unit;
    width_.Set(unit_, forms[1]->width);
    height_.Set(unit_, forms[1]->height);
  }
}

void CustomFormatDialog::OnInitDialog() {
  SetWindowTextW(GetDlgItem(window_, kName), name_.c_str());
  SendMessageW(GetDlgItem(window_, kName), EM_LIMITTEXT, kFormNameChars - 1, 0);
  HWND units = GetDlgItem(window_, kUnitList);
  // The order of these two entries must match kCustomUnits, which turns the chosen row back into a
  // unit code.
  SendMessageW(units, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextOf(28).c_str()));
  SendMessageW(units, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(TextOf(29).c_str()));
  // Unit code 0 is the second row, hence the swap between code and position.
  SendMessageW(units, CB_SETCURSEL, unit_ == 0 ? 1 : 0, 0);
  // The list offers only codes 0 and 1, so a larger code taken from the second form is replaced by
  // 1, the entry just selected.
  if (unit_ > 1)
    unit_ = 1;
  Prn::CenterWindow(window_, GetParent(window_), true);
  pending_ = ~0u;
  Localize();
}

void CustomFormatDialog::Update() {
  const uint32_t bits = pending_;
  pending_ = 0;
  int decimals = 0, divisor = 1;
  if ((bits & kPendingLengths) && UnitDisplay(unit_, &decimals, &divisor)) {
    SetWindowTextW(GetDlgItem(window_, kWidthEdit),
                   FormatLength(width_.Get(unit_), decimals, divisor).c_str());
    SetWindowTextW(GetDlgItem(window_, kHeightEdit),
                   FormatLength(height_.Get(unit_), decimals, divisor).c_str());
  }
  if (bits & kPendingOk) {
    // OK stays disabled for an empty name and for one the database already holds.
    const bool usable = !name_.empty() && !FormDatabase::Instance().FindByName(name_);
    EnableWindow(GetDlgItem(window_, IDOK), usable ? TRUE : FALSE);
  }
}

// Reads an edit field in the current unit. Text that cannot be parsed leaves the length alone, and
// a value that does not read back as typed was changed on storing; in both cases the fields are
// rewritten from what is stored.
void CustomFormatDialog::TakeLength(int id, PaperLength* length) {
  int decimals = 0, divisor = 1;
  if (!UnitDisplay(unit_, &decimals, &divisor))
    return;
  const std::u16string typed = ControlText(window_, id);
  int value = 0;
  if (ParseLength(typed, decimals, divisor, &value)) {
    length->Set(unit_, value);
    if (length->Get(unit_) == value)
      return;
  }
  pending_ |= kPendingLengths;
}

LRESULT CustomFormatDialog::OnCommand(WPARAM wparam, HWND, bool* handled) {
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  *handled = true;
  if (id == IDOK && code == BN_CLICKED) {
    // Clearing the whole array first leaves the copied name terminated, as at most kFormNameChars
    // - 1 characters follow.
    std::fill(std::begin(result_->name), std::end(result_->name), u'\0');
    const size_t n = std::min(name_.size(), kFormNameChars - 1);
    std::copy(name_.begin(), name_.begin() + static_cast<std::ptrdiff_t>(n), result_->name);
    result_->width = width_.Get(unit_);
    result_->height = height_.Get(unit_);
    result_->unit = unit_;
    EndDialog(window_, 1);
  } else if (id == IDCANCEL && code == BN_CLICKED) {
    EndDialog(window_, 0);
  } else if (id == kUnitList && code == CBN_SELCHANGE) {
    // Only the unit changes here. The lengths keep their stored sizes, and Update shows them again
    // through Get in the new unit.
    const LRESULT at = SendMessageW(GetDlgItem(window_, kUnitList), CB_GETCURSEL, 0, 0);
    if (at >= 0 && at < 2)
      unit_ = kCustomUnits[at];
    pending_ |= kPendingLengths;
  } else if ((id == kWidthEdit || id == kHeightEdit) && code == EN_KILLFOCUS) {
    TakeLength(id, id == kWidthEdit ? &width_ : &height_);
  } else if (id == kName && code == EN_CHANGE) {
    name_ = ControlText(window_, kName, kFormNameChars);
    pending_ |= kPendingOk;
  } else {
    *handled = false;
    return 0;
  }
  return Prn::kNoResult;
}

bool RunFormManager(HWND owner) {
  FormManager manager;
  // Closing with either button gives a positive id, while -1 means the dialog could not be
  // created.
  return DialogBoxParamW(Prn::ResourceModule(), MAKEINTRESOURCEW(kFormManagerTemplate), owner,
                         manager.GetDialogProc(), reinterpret_cast<LPARAM>(&manager)) >= 0;
}

}  // namespace ui
