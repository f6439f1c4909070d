#include "engine/ui/ProgressDialog.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "driver/shared/Localizer.h"
#include "driver/shared/dialog/Dialog.h"
#include "driver/shared/dialog/WindowBinding.h"
#include "engine/messages/Texts.h"
#include "platform/user/CommCtrl.h"
#include "platform/user/User.h"
#include "platform/win/Format.h"

namespace engine {
namespace {

// Builds template 500 in memory (the layout of a dialog template resource).
class TemplateBuilder {
 public:
  TemplateBuilder(DWORD style, DWORD ex_style, short cx, short cy, const char16_t* caption) {
    DLGTEMPLATE header{style, ex_style, 0, 0, 0, cx, cy};
    Append(&header, sizeof(header));
    Word(0);  // no menu
    Word(0);  // the dialog class
    Text(caption);
    Word(8);
    Text(u"MS Shell Dlg");
  }
  void Item(int id,
            WORD atom,
            const char16_t* class_name,
            DWORD style,
            short x,
            short y,
            short cx,
            short cy,
            const char16_t* text) {
    Align();
    DWORD item_style = style | WS_CHILD | WS_VISIBLE;
    DWORD ex_style = 0;
    Append(&item_style, 4);
    Append(&ex_style, 4);
    for (short v : {x, y, cx, cy}) {
      Append(&v, 2);
    }
    Word(static_cast<WORD>(id));
    if (class_name != nullptr) {
      Text(class_name);
    } else {
      Word(0xFFFF);
      Word(atom);
    }
    Text(text);
    Word(0);
    ++count_;
  }
  std::vector<uint8_t> Bytes() {
    std::memcpy(bytes_.data() + offsetof(DLGTEMPLATE, cdit), &count_, 2);
    return bytes_;
  }

 private:
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  void Word(WORD w) { Append(&w, 2); }
  void Text(const char16_t* text) {
    Append(text, (std::char_traits<char16_t>::length(text) + 1) * 2);
  }
  void Align() {
    while (bytes_.size() % 4 != 0) {
      bytes_.push_back(0);
    }
  }
  std::vector<uint8_t> bytes_;
  WORD count_ = 0;
};

constexpr WORD kButton = 0x80;
constexpr WORD kStatic = 0x82;
constexpr WORD kProgressTemplate = 500;

// Template 500: caption, font and controls as the engine's resources hold them.
std::vector<uint8_t> ProgressTemplate() {
  TemplateBuilder t(WS_POPUP | WS_CAPTION | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS | DS_3DLOOK |
                        DS_SETFOREGROUND,
                    WS_EX_TOPMOST | WS_EX_TOOLWINDOW, 191, 62, u"Tessaline");
  t.Item(kProgressPage, kStatic, nullptr, SS_LEFT, 33, 5, 55, 8, u"");
  t.Item(kProgressPercent, kStatic, nullptr, SS_RIGHT, 119, 5, 22, 8, u"0");
  t.Item(4000, kStatic, nullptr, SS_LEFT, 143, 5, 8, 8, u"%");
  t.Item(4001, kStatic, nullptr, SS_RIGHT, 156, 5, 30, 8, u"finished");
  t.Item(kProgressStatus, kStatic, nullptr, SS_LEFT, 34, 16, 150, 8, u"");
  t.Item(kProgressBar, 0, PROGRESS_CLASSW, PBS_SMOOTH, 5, 30, 181, 8, u"");
  t.Item(IDCANCEL, kButton, nullptr, WS_TABSTOP | BS_PUSHBUTTON, 136, 43, 50, 14, u"Cancel");
  return t.Bytes();
}

// The engine's dialog templates: the texts a language file does not give come from here.
class EngineTemplates : public DialogTemplateSource {
 public:
  bool LoadDialogTemplate(int id, std::vector<uint8_t>* bytes) override {
    if (id != kProgressTemplate)
      return false;
    *bytes = ProgressTemplate();
    return true;
  }
};

struct LocalizeeTable {
  std::mutex lock;
  Localizee* slots[Localizee::kLocalizeeSlots] = {};
  int hint = 0;
};

LocalizeeTable& Table() {
  static auto* table = new LocalizeeTable;
  return *table;
}

}  // namespace

Localizee::Localizee() {
  Register();
}

Localizee::~Localizee() {
  Unregister();
}

void Localizee::Register() {
  LocalizeeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  slot_ = kLocalizeeSlots;
  for (int i = table.hint; i < kLocalizeeSlots; ++i) {
    if (!table.slots[i]) {
      table.slots[i] = this;
      table.hint = i;
      slot_ = i;
      return;
    }
  }
}

void Localizee::Unregister() {
  LocalizeeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  if (slot_ < kLocalizeeSlots && table.slots[slot_] == this) {
    table.slots[slot_] = nullptr;
    table.hint = slot_;
  }
  slot_ = kLocalizeeSlots;
}

void Localizee::Relocalize() {
  if (HWND window = LocalizedWindow())
    PostMessageW(window, TSL::kLocalizeMessage, 0, 0);
}

std::vector<Localizee*> Localizee::Registered() {
  LocalizeeTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::vector<Localizee*> out;
  for (Localizee* entry : table.slots) {
    if (entry)
      out.push_back(entry);
  }
  return out;
}

namespace {

class ProgressDialog : public TSL::DialogThunk<ProgressDialog, TSL::Dialog>,
                       public Localizee,
                       public IProgress {
 public:
  ProgressDialog() : TSL::DialogThunk<ProgressDialog, TSL::Dialog>(kProgressTemplate) {}

  bool Create(int position) override {
    position_ = position;
    const std::vector<uint8_t> bytes = ProgressTemplate();
    HWND window = CreateDialogIndirectParamW(
        nullptr, reinterpret_cast<const DLGTEMPLATE*>(bytes.data()), nullptr, GetDialogProc(),
        reinterpret_cast<LPARAM>(static_cast<Prn::Dialog*>(this)));
    if (window)
      window_ = window;
    return window != nullptr;
  }
  void Destroy() override {
    if (window_ != nullptr) {
      HWND window = window_;
      window_ = nullptr;
      DestroyWindow(window);
    }
  }
  void SetRange(int total) override { total_ = total; }
  void SetText(DWORD page, const char16_t* text) override {
    if (window_ == nullptr) {
      return;
    }
    if (page != 0) {
      page_ = page;
      std::u16string line = FormatString(24, {static_cast<int32_t>(page)});
      SetDlgItemTextW(window_, kProgressPage, line.c_str());
    }
    if (text != nullptr) {
      status_ = text;
      SetDlgItemTextW(window_, kProgressStatus, text);
    }
  }
  void SetPosition(int position) override {
    if (window_ == nullptr || total_ <= 0) {
      return;
    }
    const int bar = MulDiv(position, 65535, total_);
    SendDlgItemMessageW(window_, kProgressBar, PBM_SETPOS, static_cast<WPARAM>(bar), 0);
    const int percent = MulDiv(bar, 100, 65535);
    if (percent != shown_percent_) {
      shown_percent_ = percent;
      SetDlgItemInt(window_, kProgressPercent, static_cast<UINT>(percent), FALSE);
    }
  }
  bool IsCancelled() override { return cancelled_; }
  void Show(bool show) override {
    if (window_ != nullptr) {
      ShowWindow(window_, show ? SW_SHOW : SW_HIDE);
    }
  }
  HWND GetWindow() override { return window_; }
  HWND LocalizedWindow() override { return window_; }
  ~ProgressDialog() override { Destroy(); }

  void OnInitDialog() override {
    cancelled_ = false;
    RECT rect{}, work{};
    GetWindowRect(window_, &rect);
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = rect.right - rect.left;
    const int height = rect.bottom - rect.top;
    SetWindowPos(window_, HWND_TOPMOST, work.right - width, work.bottom - (position_ + 1) * height,
                 0, 0, SWP_NOSIZE | SWP_HIDEWINDOW);
    SendDlgItemMessageW(window_, kProgressBar, PBM_SETRANGE32, 0, 65535);
    Localize();
  }
  LRESULT OnCommand(WPARAM wparam, HWND, bool* handled) override {
    if (LOWORD(wparam) == IDCANCEL) {
      // Cancel only asks: the job stops at its next band.
      cancelled_ = true;
      *handled = true;
    }
    return 0;
  }
  LRESULT OnMessage(UINT message, WPARAM wparam, LPARAM lparam, bool* handled) override {
    if (message == WM_CLOSE) {
      // The close box hides the window; the job goes on.
      ShowWindow(window_, SW_HIDE);
      *handled = true;
      return 0;
    }
    return TSL::Dialog::OnMessage(message, wparam, lparam, handled);
  }
  // The caption and the control texts of the current language, else of template 500; what the
  // job already wrote (page, status, percentage) is written again over the template's texts.
  void Localize() override {
    if (window_ == nullptr)
      return;
    Prn::UserWindowWalker walker;
    EngineTemplates templates;
    Localizer::Instance().TranslateWindow(&walker, window_, kProgressTemplate, &templates);
    if (page_ != 0) {
      std::u16string line = FormatString(24, {static_cast<int32_t>(page_)});
      SetDlgItemTextW(window_, kProgressPage, line.c_str());
    }
    if (!status_.empty())
      SetDlgItemTextW(window_, kProgressStatus, status_.c_str());
    if (shown_percent_ != 0)
      SetDlgItemInt(window_, kProgressPercent, static_cast<UINT>(shown_percent_), FALSE);
  }

 private:
  std::atomic<bool> cancelled_{false};
  int position_ = 0;
  int total_ = 0;
  int shown_percent_ = 0;
  DWORD page_ = 0;
  std::u16string status_;
};

}  // namespace

bool CreateProgressDialog(IProgress** out) {
  if (out == nullptr) {
    return false;
  }
  *out = new ProgressDialog();
  return true;
}

bool DestroyProgressDialog(IProgress* progress) {
  if (progress == nullptr) {
    return false;
  }
  delete progress;
  return true;
}

}  // namespace engine
