// The sub-pages of the file-format page, one per output format: file composition and the
// format's own options, on the chosen format's block of the model.
#pragma once

#include <cstdint>
#include <memory>

#include "driver/ui/GreyedList.h"
#include "driver/ui/SettingsPage.h"

namespace ui {

class FormatPage;

// A colour option of the format page's colour list.
struct ColourOption {
  uint32_t text;
  DWORD bits_per_pixel;
  bool grey;
  bool four_channel;
};
inline constexpr int kColourOptionCount = 6;
extern const ColourOption kColourOptions[kColourOptionCount];

// The short name of a format ("BMP" ... "PDF"), or empty for an id outside 0-7.
const char16_t* FormatName(int format);

class FormatSubPage : public SettingsPage {
 public:
  FormatSubPage(WORD template_id, int format, FormatPage* page);

  void OnInitDialog() override;
  void Update() override;
  LRESULT OnCommand(WPARAM wparam, HWND control, bool* handled) override;
  void Localize() override;
  // Direction 1 with the window made reads the sub-page's own controls (TakeControls).
  void Exchange(int direction) override;
  // Called on model changes with mask 0x2.
  virtual void OnFormatChange(DWORD mask);
  // Whether compression `value` is listed, and usable at the format's depth.
  virtual void CompressionAvailability(bool* listed, bool* usable, BYTE value);
  virtual bool SupportsColour(const ColourOption& option, int position);

  // Makes the window as a child of the format page (first show).
  bool Create(HWND parent);
  int format() const { return format_; }
  FormatHeader* header() const { return header_; }
  // Re-selects the composition (after the model changed underneath).
  void RefreshComposition();

 protected:
  // Copies the values still being edited in the sub-page's controls into its format block.
  virtual void TakeControls() {}

  static constexpr uint32_t kComposition = 0x1;
  // The pending bit of the sub-page's own values.
  static constexpr uint32_t kValues = 0x2;
  FormatPage* page_;
  FormatHeader* header_ = nullptr;
  int format_;

 private:
  static void Listener(void* context, DWORD mask);
  void FillComposition();
};

// The sub-page object of a format id (BMP, PCX and DCX share the base behaviour).
std::unique_ptr<FormatSubPage> MakeFormatSubPage(int format, FormatPage* page);

// The compressions of the TIFF and PDF lists: text, value and the suffix text of an entry
// that is listed but not usable.
struct CompressionEntry {
  uint32_t text;
  BYTE value;
  uint32_t suffix;
};
inline constexpr int kCompressionCount = 7;
extern const CompressionEntry kCompressions[kCompressionCount];

// Shared by the TIFF and PDF sub-pages: the compression list with greyed entries.
class CompressionSubPage : public FormatSubPage {
 public:
  using FormatSubPage::FormatSubPage;
  void OnInitDialog() override;
  // A new depth can make the stored compression unusable: the values are shown again, the
  // list rebuilt.
  void OnFormatChange(DWORD mask) override;

 protected:
  // Rebuilds the list for the current depth; an unusable stored compression becomes the
  // default. True when the stored value changed.
  bool FillCompressions(BYTE* compression);
  // The value of the selected entry; false for a greyed one or a position past the table.
  bool SelectedCompression(BYTE* value);
  GreyedList compressions_;
};

}  // namespace ui
