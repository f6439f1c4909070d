// Text output of the page interpreter: the strings of Tj, TJ, ' and " drawn with GDI fonts
// made for the PDF fonts, advancing by the widths the PDF fonts give.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pdf {

class TOutputDev;
class TPageResources;

class TTextDrawer {
 public:
  explicit TTextDrawer(TOutputDev* device);
  ~TTextDrawer();
  TTextDrawer(const TTextDrawer&) = delete;
  TTextDrawer& operator=(const TTextDrawer&) = delete;

  // Before each page.
  void Init();
  // Tf: the named font of the resources (31 when there is none) at that size.
  void SelectFont(TPageResources* resources, const char* name, size_t length, float size);
  // Draws one string and answers its extent (width, height in text space of the state).
  void ShowText(const uint8_t* bytes, size_t length, bool hex, float extent[2]);

 private:
  TOutputDev* device_;
};

}  // namespace pdf
