// The shared state of one open settings sheet: the settings being edited, the page shown, facts
// about the printer and the sheet, and the values the file-name macros preview. Every page edits
// it directly and announces its changes to the listeners with change masks.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "driver/shared/DriverProfile.h"
#include "driver/shared/Records.h"
#include "platform/win/Time.h"

namespace ui {

// Change masks.
inline constexpr DWORD kChangePaper = 0x1;
inline constexpr DWORD kChangeFormat = 0x2;
inline constexpr DWORD kChangeComposition = 0x4;
inline constexpr DWORD kChangeAdjust = 0x8;
inline constexpr DWORD kChangeWatermark = 0x10;
inline constexpr DWORD kChangeOutput = 0x20;
inline constexpr DWORD kChangePostPrint = 0x40;
inline constexpr DWORD kChangeAdvanced = 0x80;
inline constexpr DWORD kChangeReload = 0xFFFF;
inline constexpr DWORD kChangePage = 0x10000;
inline constexpr DWORD kChangeModified = 0x20000;

// Pages by index.
inline constexpr uint8_t kPageSetup = 0, kPageFormat = 1, kPageAdjust = 2, kPageWatermark = 3,
                         kPageOutput = 4, kPagePostPrint = 5, kPageAdvanced = 6, kPageAbout = 7;
inline constexpr int kPageCount = 8;

// What the model asks of the property-sheet object that owns it.
class SheetOwner {
 public:
  virtual ~SheetOwner() = default;
  // Reports the applied result to the common property-sheet host.
  virtual void ReportApplied() = 0;
  virtual bool IsOfficePluginEnabled() = 0;
  virtual void SetOfficePluginEnabled(bool on) = 0;
};

// Expands file-name macros for the previews. The model makes one per sheet through the
// installed factory (the real-print bit of its context clear).
class MacroExpander {
 public:
  virtual ~MacroExpander() = default;
  // Writes the expansion, terminated, at most capacity - 1 characters. False on failure.
  virtual bool Expand(const char16_t* text, char16_t* out, size_t capacity) = 0;
};
struct MacroPreviewContext;
using MacroExpanderFactory = std::unique_ptr<MacroExpander> (*)(MacroPreviewContext* context);
// Installs the factory that Load uses; none installed leaves the sheet without macro previews.
void SetMacroExpanderFactory(MacroExpanderFactory factory);

// The values the file-name macros read while the sheet is open.
struct MacroPreviewContext {
  uint8_t chosen_format[144] = {};  // CopyChosenFormat's layout
  char16_t output_path[260] = {};
  DWORD page_number = 1;
  DWORD file_number = 1;
  DWORD copies = 1;
  DWORD flags = 0;  // bit 0: a real print job (never while the sheet is open)
  SYSTEMTIME print_time{};
  JobContext job_context{};
  char16_t script_path[260] = {};
};

struct SettingsRequest {
  DevModeHolder* holder = nullptr;
  const char16_t* printer = nullptr;
  bool restricted = false;
};

using ModelCallback = void (*)(void* context, DWORD mask);

class SettingsModel {
 public:
  explicit SettingsModel(SheetOwner* owner);
  SettingsModel(const SettingsModel&) = delete;
  SettingsModel& operator=(const SettingsModel&) = delete;

  // Loads the settings of the device mode and the facts of the request, makes the macro
  // evaluator and announces kChangeReload. False when the evaluator cannot start.
  bool Load(const SettingsRequest& request);
  // Stores the page and announces kChangePage; nothing when it is already active.
  void SetActivePage(uint8_t page);
  // Calls every listener whose mask shares a bit with `mask`, in registration order.
  void Notify(DWORD mask);
  void AddListener(void* context, ModelCallback callback, DWORD mask);
  // Expands the output templates for the previews. False without an evaluator.
  bool BuildOutputPath();

  SheetOwner* owner() const { return owner_; }
  DriverProfile profile;
  uint8_t active_page() const { return active_page_; }
  const char16_t* printer_name() const { return printer_; }
  size_t printer_name_start() const { return printer_start_; }
  bool remote() const { return remote_; }
  bool restricted() const { return restricted_ != 0; }
  WORD copies() const { return copies_; }
  MacroPreviewContext& macro_context() { return macro_; }
  const char16_t* expanded_folder() const { return expanded_folder_; }
  const char16_t* expanded_file_name() const { return expanded_file_; }
  const char16_t* combined_path() const { return combined_path_; }
  // The extension inside the expanded file name (no dot), or null.
  const char16_t* extension() const { return extension_; }
  const char16_t* post_print_preview = nullptr;
  MacroExpander* expander() const { return expander_.get(); }

 private:
  struct Listener {
    void* context;
    ModelCallback callback;
    DWORD mask;
  };
  static void OutputPathListener(void* context, DWORD mask);

  SheetOwner* owner_;
  std::vector<Listener> listeners_;
  uint8_t active_page_ = 0;
  MacroPreviewContext macro_;
  char16_t expanded_folder_[260] = {};
  char16_t expanded_file_[260] = {};
  char16_t combined_path_[260] = {};
  const char16_t* extension_ = nullptr;
  std::unique_ptr<MacroExpander> expander_;
  char16_t printer_[260] = {};
  size_t printer_start_ = 0;
  bool remote_ = false;
  WORD restricted_ = 0;
  WORD copies_ = 1;
};

// Scans `text` from its end: the last "." before any separator marks the extension (the text
// after it), the last "\" or "/" the start of the name. Both outputs optional. True when a
// separator was found.
bool SplitFileName(const char16_t* text, const char16_t** name_start, const char16_t** extension);

}  // namespace ui
