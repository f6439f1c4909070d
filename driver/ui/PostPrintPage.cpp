#include "driver/ui/PostPrintPage.h"

#include <string>

#include "driver/shared/StringTable.h"
#include "driver/shared/dialog/Helpers.h"
#include "driver/ui/Choosers.h"
#include "driver/ui/Icons.h"
#include "driver/ui/MacroMenu.h"
#include "driver/ui/SettingsDialog.h"
#include "platform/registry/Registry.h"
#include "platform/shell/Assoc.h"
#include "platform/shell/Path.h"
#include "platform/user/ShellIcons.h"
#include "platform/win/NativePath.h"
#include "platform/win/WideText.h"

namespace ui {

namespace {

constexpr int kModeFirst = 1115, kModeLast = 1118, kViewerIcon = 1179, kViewerText = 1141,
              kAppEdit = 1021, kAppButton = 1022, kParamsEdit = 1023, kMacroButton = 1024,
              kAppIcon = 1180, kAppDescription = 1142;
constexpr DWORD kModeOpenFolder = 1, kModeOpenFile = 2, kModeRun = 3;

void SetText(char16_t* field, const char16_t* text) {
  win::CopyToBuffer(std::u16string_view(text ? text : u""), field, 260);
}

// The first token of a command line: the text between quotes when it begins with one, else up
// to the first blank.
std::u16string FirstToken(std::u16string_view command) {
  if (!command.empty() && command[0] == u'"') {
    const size_t close = command.find(u'"', 1);
    return std::u16string(command.substr(
        1, close == std::u16string_view::npos ? std::u16string_view::npos : close - 1));
  }
  return std::u16string(command.substr(0, command.find(u' ')));
}

std::u16string ReadDefaultValue(const std::u16string& key_path) {
  char16_t value[260] = {};
  DWORD size = 520;
  if (RegGetValueW(HKEY_CLASSES_ROOT, key_path.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value,
                   &size) != ERROR_SUCCESS)
    return {};
  value[259] = 0;
  return value;
}

}  // namespace

std::u16string DefaultViewerOf(const char16_t* extension) {
  if (!extension || !extension[0])
    return {};
  const std::u16string dotted = u"." + std::u16string(extension);
  char16_t program[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (AssocQueryStringW(ASSOCF_REMAPRUNDLL, ASSOCSTR_EXECUTABLE, dotted.c_str(), nullptr, program,
                        &size) == S_OK)
    return program;
  // The extension's class and the command of its "open" verb.
  const std::u16string file_class = ReadDefaultValue(dotted);
  if (file_class.empty())
    return {};
  return FirstToken(ReadDefaultValue(file_class + u"\\shell\\open\\command"));
}

void DescribeProgram(const char16_t* path, ProgramInfo* info) {
  if (info->icon && info->owned_icon)
    DestroyIcon(info->icon);
  *info = ProgramInfo();
  const std::u16string program = path ? path : u"";
  auto none = [info] {
    info->icon = LoadIconW(nullptr, IDI_APPLICATION);
    SetText(info->description, GetString(87));
    info->valid = false;
  };
  if (program.empty())
    return none();
  if (win::EqualsIgnoreCase(program, u"RUNDLL32.EXE")) {
    SetText(info->description, GetString(88));
    info->valid = true;
    return;
  }
  SHFILEINFOW shell{};
  if (!SHGetFileInfoW(program.c_str(), 0, &shell, sizeof(shell), SHGFI_ICON) || !shell.hIcon)
    return none();
  info->icon = shell.hIcon;
  info->owned_icon = true;
  info->valid = true;
  std::u16string description;
  Prn::GetFileDescription(program.c_str(), &description);
  // Programs here carry no version block: their file name describes them.
  if (description.empty()) {
    description = win::FileNameOf(program);
  }
  SetText(info->description, description.c_str());
}

PostPrintPage::~PostPrintPage() {
  for (ProgramInfo* info : {&viewer_, &application_}) {
    if (info->icon && info->owned_icon)
      DestroyIcon(info->icon);
  }
  if (model_ && (model_->post_print_preview == viewer_.description ||
                 model_->post_print_preview == application_.description))
    model_->post_print_preview = nullptr;
}

void PostPrintPage::OnOutputChange(void* context, DWORD) {
  auto* page = static_cast<PostPrintPage*>(context);
  page->pending_ |= kProgramInfo;
  if (page->window_)
    page->Update();
}

void PostPrintPage::OnInitDialog() {
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0));
  if (HWND control = GetDlgItem(window_, kAppButton)) {
    app_button_.AttachToWindow(control);
    app_button_.SetImages(IconDescriptor(0, 16, 2), IconDescriptor(0, 16, 3));
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  if (HWND control = GetDlgItem(window_, kMacroButton)) {
    macro_button_.AttachToWindow(control);
    macro_button_.SetImages(IconDescriptor(0, 16, 0), IconDescriptor(0, 16, 1));
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  }
  model_->AddListener(this, OnOutputChange, kChangeFormat | kChangeOutput);
  if (model_->remote()) {
    EnableWindow(GetDlgItem(window_, kModeFirst + kModeOpenFolder), FALSE);
    EnableWindow(GetDlgItem(window_, kModeFirst + kModeOpenFile), FALSE);
  }
  pending_ = ~0u;
  initialized_ = true;
  SettingsPage::OnInitDialog();
}

void PostPrintPage::Update() {
  ++updating;
  const PostPrintSettings& post = model_->profile.post_print;
  const uint32_t pending = pending_;
  pending_ = 0;
  if (pending & kRadios)
    CheckRadioButton(window_, kModeFirst, kModeLast, kModeFirst + static_cast<int>(post.mode));
  if (pending & kAppText)
    SetDlgItemTextW(window_, kAppEdit, post.app_path);
  if (pending & kParamsText)
    SetDlgItemTextW(window_, kParamsEdit, post.app_params);
  if (pending & kEnabling) {
    for (int id : {kAppEdit, kParamsEdit, kAppButton, kMacroButton})
      EnableWindow(GetDlgItem(window_, id), post.mode == kModeRun ? TRUE : FALSE);
  }
  if (pending & kProgramInfo) {
    const std::u16string viewer = DefaultViewerOf(model_->extension());
    DescribeProgram(viewer.c_str(), &viewer_);
    DescribeProgram(post.app_path, &application_);
    for (auto [icon, text, info] : {std::tuple{kViewerIcon, kViewerText, &viewer_},
                                    std::tuple{kAppIcon, kAppDescription, &application_}}) {
      HWND control = GetDlgItem(window_, icon);
      SendMessageW(control, STM_SETICON, reinterpret_cast<WPARAM>(info->icon), 0);
      InvalidateRect(control, nullptr, TRUE);
      SetDlgItemTextW(window_, text, info->description);
    }
  }
  if (pending & (kEnabling | kProgramInfo)) {
    const char16_t* preview = nullptr;
    if (post.mode == kModeOpenFile && viewer_.valid)
      preview = viewer_.description;
    else if (post.mode == kModeRun && application_.valid)
      preview = application_.description;
    model_->post_print_preview = preview;
  }
  --updating;
}

LRESULT PostPrintPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  // The template's controls report their first texts before the page is set up.
  if (!initialized_)
    return 0;
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  PostPrintSettings& post = model_->profile.post_print;
  *handled = true;
  if (id == kAppButton && code == BN_CLICKED) {
    std::u16string server;
    const ChooserTarget target =
        ChooserTargetOf(model_->remote() ? model_->printer_name() : nullptr, &server);
    static constexpr char16_t kFilter[] = u"Executables (*.exe;*.bat;*.cmd)\0*.exe;*.bat;*.cmd\0";
    PickFile(window_, target, target.server ? u"exe:bat" : kFilter, u"exe", post.app_path);
    post.app_path[259] = 0;
    pending_ |= kAppText | kProgramInfo;
  } else if (id == kMacroButton && code == BN_CLICKED) {
    InsertMacroFromMenu(GetDlgItem(window_, kMacroButton), GetDlgItem(window_, kParamsEdit),
                        model_->expander(), kParameterMacroMenu);
  } else if (id >= kModeFirst && id <= kModeLast && code == BN_CLICKED) {
    post.mode = static_cast<DWORD>(id - kModeFirst);
    pending_ |= kEnabling;
  } else if (id == kAppEdit && code == EN_CHANGE) {
    if (updating != 0)
      return Prn::kNoResult;
    GetDlgItemTextW(window_, kAppEdit, post.app_path, 260);
    PathRemoveBlanksW(post.app_path);
  } else if (id == kParamsEdit && code == EN_CHANGE) {
    if (updating != 0)
      return Prn::kNoResult;
    GetDlgItemTextW(window_, kParamsEdit, post.app_params, 260);
  } else {
    *handled = false;
    return 0;
  }
  if (updating == 0)
    model_->Notify(kChangeModified | kChangePostPrint);
  return Prn::kNoResult;
}

void PostPrintPage::Exchange(int direction) {
  if (direction == 0)
    SettingsPage::Exchange(direction);
}

}  // namespace ui
