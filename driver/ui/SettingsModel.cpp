#include "driver/ui/SettingsModel.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string_view>

#include "driver/shared/ProductSettings.h"

namespace ui {

namespace {

std::atomic<MacroExpanderFactory> g_factory{nullptr};

size_t Length(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n])
    ++n;
  return n;
}

// Copies at most capacity - 1 characters and terminates.
void CopyText(char16_t* out, size_t capacity, const char16_t* text) {
  size_t n = text ? std::min(Length(text, capacity), capacity - 1) : 0;
  std::copy(text, text + n, out);
  out[n] = 0;
}

bool IsSeparator(char16_t c) {
  return c == u'\\' || c == u'/';
}

}  // namespace

void SetMacroExpanderFactory(MacroExpanderFactory factory) {
  g_factory.store(factory);
}

SettingsModel::SettingsModel(SheetOwner* owner) : owner_(owner) {
  // The smallest legal values until the device mode is loaded.
  profile.paper.x.dpi = 50;
  profile.paper.y.dpi = 50;
  profile.paper.x.length = 100;
  profile.paper.y.length = 100;
  AddListener(this, OutputPathListener, 0x2B);
}

void SettingsModel::OutputPathListener(void* context, DWORD) {
  static_cast<SettingsModel*>(context)->BuildOutputPath();
}

bool SettingsModel::Load(const SettingsRequest& request) {
  if (!request.holder)
    return false;
  DevModeHolder& holder = *request.holder;
  profile.FromDevModeHolder(holder);
  if (const PrivateDevMode* part = holder.private_part())
    macro_.job_context = part->job_context;
  macro_.flags &= ~1u;
  macro_.page_number = 1;
  macro_.file_number = 1;
  macro_.copies = 1;
  GetLocalTime(&macro_.print_time);
  if (GetUsFilePath(macro_.script_path, 260) == 0)
    macro_.script_path[0] = 0;
  if (MacroExpanderFactory factory = g_factory.load()) {
    expander_ = factory(&macro_);
    if (!expander_)
      return false;
  }
  SetActivePage(0);
  DWORD page = 0;
  if (ReadProductSetting(u"ActivePage", &page, sizeof(page)) == sizeof(page))
    SetActivePage(static_cast<uint8_t>(page));
  CopyText(printer_, 260, request.printer);
  printer_start_ = 0;
  for (size_t i = 0; printer_[i]; ++i) {
    if (printer_[i] == u'\\')
      printer_start_ = i + 1;
  }
  remote_ = printer_start_ != 0;
  restricted_ = request.restricted ? 1 : 0;
  if (holder.devmode() && (holder.fields() & DM_COPIES))
    copies_ = static_cast<WORD>(holder.devmode()->dmCopies);
  for (const Listener& listener : std::vector<Listener>(listeners_)) {
    if (listener.mask & 0xFFFF)
      listener.callback(listener.context, kChangeReload);
  }
  return true;
}

void SettingsModel::SetActivePage(uint8_t page) {
  if (page == active_page_)
    return;
  active_page_ = page;
  Notify(kChangePage);
}

void SettingsModel::Notify(DWORD mask) {
  // A listener may register another; the copy keeps the walk valid.
  const std::vector<Listener> snapshot = listeners_;
  for (const Listener& listener : snapshot) {
    if (listener.mask & mask)
      listener.callback(listener.context, mask);
  }
}

void SettingsModel::AddListener(void* context, ModelCallback callback, DWORD mask) {
  listeners_.push_back({context, callback, mask});
}

bool SettingsModel::BuildOutputPath() {
  CopyChosenFormat(macro_.chosen_format, profile.image);
  // The previous expansion is the current output path the macros see.
  combined_path_[0] = 0;
  size_t folder = Length(expanded_folder_, 260);
  CopyText(combined_path_, 260, expanded_folder_);
  if (folder > 0 && !IsSeparator(expanded_folder_[folder - 1]) && expanded_file_[0] &&
      folder + 1 < 260) {
    // A native folder ("/home/u/out") is joined with "/", a Windows-style one with "\".
    const std::u16string_view text(expanded_folder_, folder);
    const bool native = text.find(u'/') != std::u16string_view::npos &&
                        text.find(u'\\') == std::u16string_view::npos;
    combined_path_[folder] = native ? u'/' : u'\\';
    combined_path_[folder + 1] = 0;
  }
  size_t used = Length(combined_path_, 260);
  CopyText(combined_path_ + used, 260 - used, expanded_file_);
  CopyText(macro_.output_path, 260, combined_path_);

  extension_ = nullptr;
  if (!expander_) {
    // Without an evaluator nothing is shown rather than the unexpanded templates.
    expanded_folder_[0] = 0;
    expanded_file_[0] = 0;
    return false;
  }
  char16_t folder_template[261] = {};
  char16_t file_template[261] = {};
  CopyText(folder_template, 261, profile.output.folder);
  CopyText(file_template, 261, profile.output.file_name);
  bool ok = expander_->Expand(folder_template, expanded_folder_, 260);
  ok = expander_->Expand(file_template, expanded_file_, 260) && ok;
  expanded_folder_[259] = 0;
  expanded_file_[259] = 0;
  SplitFileName(expanded_file_, nullptr, &extension_);
  return ok;
}

bool SplitFileName(const char16_t* text, const char16_t** name_start, const char16_t** extension) {
  if (name_start)
    *name_start = text;
  if (extension)
    *extension = nullptr;
  if (!text)
    return false;
  size_t n = 0;
  while (text[n])
    ++n;
  bool found_dot = false;
  for (size_t i = n; i-- > 0;) {
    if (text[i] == u'.' && !found_dot) {
      found_dot = true;
      if (extension)
        *extension = text + i + 1;
    } else if (IsSeparator(text[i])) {
      if (name_start)
        *name_start = text + i + 1;
      return true;
    }
  }
  return false;
}

}  // namespace ui
