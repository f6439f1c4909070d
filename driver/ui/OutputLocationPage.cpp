#include "driver/ui/OutputLocationPage.h"

#include <string>

#include "driver/shared/StringTable.h"
#include "driver/shared/macros/MacroEvaluator.h"
#include "driver/ui/Choosers.h"
#include "driver/ui/Icons.h"
#include "driver/ui/MacroMenu.h"
#include "driver/ui/SettingsDialog.h"
#include "driver/ui/SettingsTexts.h"
#include "platform/shell/Path.h"

namespace ui {

namespace {

constexpr int kPrompt = 1030, kPredefined = 1031, kFolderEdit = 1007, kBrowse = 1010,
              kFileEdit = 1024, kMacro = 1009, kExampleText = 1032, kOverwrite = 1113;
constexpr uint8_t kSinglePageFiles = 0, kAppend = 3;

}  // namespace

int OutputLocationPage::Composition() const {
  const FormatHeader* header = ChosenFormat(model_->profile.image);
  return header ? header->composition : -1;
}

void OutputLocationPage::OnAttached() {
  if (model_)
    model_->AddListener(this, OnCompositionChange, kChangeComposition);
}

void OutputLocationPage::OnCompositionChange(void* context, DWORD) {
  auto* page = static_cast<OutputLocationPage*>(context);
  const int composition = page->Composition();
  if (composition == kAppend) {
    page->model_->profile.output.overwrite = 0;
    page->pending_ |= kOverwriteMark;
  } else if (composition == kSinglePageFiles) {
    page->AddPageNumber();
    page->pending_ |= kFolderText | kExample;
    if (page->window_)
      page->Update();
  }
}

void OutputLocationPage::AddPageNumber() {
  if (macros::AddPageNumberMacro(model_->profile.output.file_name)) {
    pending_ |= kFileText | kExample;
    model_->Notify(kChangeOutput);
    model_->Notify(kChangeModified);
  }
}

void OutputLocationPage::OnInitDialog() {
  const HFONT font = reinterpret_cast<HFONT>(SendMessageW(window_, WM_GETFONT, 0, 0));
  for (auto [button, id] : {std::pair{&macro_button_, kMacro}, {&browse_button_, kBrowse}}) {
    if (HWND control = GetDlgItem(window_, id)) {
      button->AttachToWindow(control);
      button->SetImages(IconDescriptor(0, 16, 0), IconDescriptor(0, 16, 1));
      SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
    }
  }
  if (model_->remote())
    EnableWindow(GetDlgItem(window_, kPrompt), FALSE);
  if (Composition() == kSinglePageFiles)
    AddPageNumber();
  pending_ = ~0u;
  initialized_ = true;
  SettingsPage::OnInitDialog();
}

void OutputLocationPage::Update() {
  // Writing the fields sends EN_CHANGE back: taken as the same values, not as edits.
  ++updating;
  const uint32_t pending = pending_;
  pending_ = 0;
  const ProfileOutput& output = model_->profile.output;
  const bool prompt = output.prompt != 0;
  if (pending & kRadios)
    CheckRadioButton(window_, kPrompt, kPredefined, prompt ? kPrompt : kPredefined);
  if (pending & kFolderText)
    SetDlgItemTextW(window_, kFolderEdit, output.folder);
  if (pending & kFileText)
    SetDlgItemTextW(window_, kFileEdit, output.file_name);
  if (pending & kExample) {
    char16_t example[MAX_PATH] = {};
    PathCombineW(example, model_->expanded_folder(), model_->expanded_file_name());
    SetDlgItemTextW(window_, kExampleText, example);
  }
  if (pending & kEnabling) {
    for (int id : {kFolderEdit, kFileEdit, kExampleText, kMacro, kBrowse})
      EnableWindow(GetDlgItem(window_, id), prompt ? FALSE : TRUE);
  }
  if (pending & kOverwriteMark)
    CheckDlgButton(window_, kOverwrite, output.overwrite ? BST_CHECKED : BST_UNCHECKED);
  EnableWindow(GetDlgItem(window_, kOverwrite), !prompt && Composition() != kAppend);
  --updating;
}

bool OutputLocationPage::ChooseFolder() {
  return ChooseFolderOrMacro(window_, GetDlgItem(window_, kBrowse),
                             model_->remote() ? model_->printer_name() : nullptr,
                             model_->expander(), kOutputFolderMenu, model_->profile.output.folder);
}

LRESULT OutputLocationPage::OnCommand(WPARAM wparam, HWND, bool* handled) {
  // The template's controls report their first texts before the page is set up.
  if (!initialized_)
    return 0;
  const int id = LOWORD(static_cast<DWORD>(wparam));
  const WORD code = HIWORD(static_cast<DWORD>(wparam));
  ProfileOutput& output = model_->profile.output;
  *handled = true;
  if (id == kMacro && code == BN_CLICKED) {
    InsertMacroFromMenu(GetDlgItem(window_, kMacro), GetDlgItem(window_, kFileEdit),
                        model_->expander(), kFileNameMacroMenu);
    pending_ |= kExample;
  } else if (id == kBrowse && code == BN_CLICKED) {
    if (ChooseFolder())
      pending_ |= kFolderText | kExample;
  } else if (id == kPrompt && code == BN_CLICKED) {
    output.prompt = 1;
    output.overwrite = 0;
    pending_ |= kEnabling | kOverwriteMark;
  } else if (id == kPredefined && code == BN_CLICKED) {
    output.prompt = 0;
    pending_ |= kEnabling;
  } else if (id == kOverwrite && code == BN_CLICKED) {
    output.overwrite = IsDlgButtonChecked(window_, kOverwrite) == BST_CHECKED ? 1 : 0;
  } else if ((id == kFolderEdit || id == kFileEdit) && code == EN_CHANGE) {
    if (updating != 0)
      return Prn::kNoResult;
    char16_t* field = id == kFolderEdit ? output.folder : output.file_name;
    GetDlgItemTextW(window_, id, field, MAX_PATH);
    PathRemoveBlanksW(field);
    pending_ |= kExample;
  } else {
    *handled = false;
    return 0;
  }
  if (updating == 0) {
    model_->Notify(kChangeModified);
    if (pending_ & (kEnabling | kFolderText | kExample))
      model_->Notify(kChangeOutput);
  }
  return Prn::kNoResult;
}

void OutputLocationPage::Exchange(int direction) {
  if (direction == 1) {
    if (window_)
      GetDlgItemTextW(window_, kFolderEdit, model_->profile.output.folder, MAX_PATH);
    return;
  }
  SettingsPage::Exchange(direction);
}

}  // namespace ui
