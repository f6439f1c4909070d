// The device mode of a printed page whose paper is the page's own size, for the programs that
// print documents page by page. Inline, so that only the programs that print link the spooler.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/spooler/WinSpool.h"

namespace cli {

namespace page_devmode {
// The public device-mode fields set here, by their offsets in a DEVMODEW.
constexpr size_t kFields = 72, kOrientation = 76, kPaperSize = 78, kPaperLength = 80,
                 kPaperWidth = 82, kPublicMin = 84;
constexpr uint32_t kFieldOrientation = 0x1, kFieldPaperSize = 0x2, kFieldPaperLength = 0x4,
                   kFieldPaperWidth = 0x8;
constexpr int16_t kPortrait = 1, kUserPaper = 256;
// The longest paper side a device mode holds, in tenths of a millimetre.
constexpr double kMaxPaperTenths = 32767;

template <typename T>
void Put(std::vector<uint8_t>* devmode, size_t offset, T value) {
  std::memcpy(devmode->data() + offset, &value, sizeof(T));
}
}  // namespace page_devmode

// The printer's device mode for this user, as its driver completes it; false when the driver
// gives none or one too short to hold the public fields.
inline bool PrinterDevMode(const std::u16string& printer, std::vector<uint8_t>* devmode) {
  LPWSTR name = const_cast<LPWSTR>(printer.c_str());
  LONG size = DocumentPropertiesW(nullptr, nullptr, name, nullptr, nullptr, 0);
  if (size < static_cast<LONG>(page_devmode::kPublicMin))
    return false;
  devmode->assign(static_cast<size_t>(size), 0);
  return DocumentPropertiesW(nullptr, nullptr, name, reinterpret_cast<PDEVMODEW>(devmode->data()),
                             nullptr, DM_OUT_BUFFER) >= 0;
}

// `devmode` (a printer's, from PrinterDevMode) for a page `width_mm` x `height_mm`:
// user-defined paper, portrait, each side held to the longest a device mode can say.
inline std::vector<uint8_t> PageDevMode(std::vector<uint8_t> devmode,
                                        double width_mm,
                                        double height_mm) {
  using namespace page_devmode;
  uint32_t fields = 0;
  std::memcpy(&fields, devmode.data() + kFields, 4);
  fields |= kFieldOrientation | kFieldPaperSize | kFieldPaperLength | kFieldPaperWidth;
  Put<uint32_t>(&devmode, kFields, fields);
  Put<int16_t>(&devmode, kOrientation, kPortrait);
  Put<int16_t>(&devmode, kPaperSize, kUserPaper);
  Put<int16_t>(&devmode, kPaperWidth,
               static_cast<int16_t>(std::lround(std::min(width_mm * 10, kMaxPaperTenths))));
  Put<int16_t>(&devmode, kPaperLength,
               static_cast<int16_t>(std::lround(std::min(height_mm * 10, kMaxPaperTenths))));
  return devmode;
}

}  // namespace cli
