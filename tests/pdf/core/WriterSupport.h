// Test pages and the two call orders of the flat functions, shared by the writer tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/spool/CoreBitmap.h"
#include "pdf/core/api/PdfLibrary.h"

namespace pdf::testing {

// A page image with its own pixels: 1 bit (palette black/white or white/black), 4, 8 (palette)
// or 24 bits, filled with a deterministic pattern (or noise).
struct TestPage {
  std::vector<uint8_t> pixels;
  glib::CoreBitmap bitmap;
  // Expected RGB bytes of every pixel, row by row.
  std::string Rgb() const;
};
TestPage MakePage(int bits, int width, int height, bool white_first = false, bool noise = false);

struct SaveOptions {
  int bits = 24;
  std::string filter = "none";  // none flate lzw g3 g4
  int predictor = 1;
  int early_change = 1;
  bool pdf_a = false;
  std::string password;
  bool no_print = false;
  bool memory = false;
  bool spooled = false;
  float dpi = 72;
  glib::ProgressCallback progress = nullptr;
};

struct SaveResult {
  int err = 0;
  std::string msg;
  uint64_t size = 0;
  std::string memory;  // the file when written to memory
};

// Call order 1 (new file or memory) and call order 2 (append).
SaveResult SaveNew(const std::string& path,
                   const std::vector<const TestPage*>& pages,
                   const SaveOptions& options);
SaveResult Append(const std::string& path,
                  const std::vector<const TestPage*>& pages,
                  const SaveOptions& options);

// The built-in sRGB profile bytes the front end passes.
std::string ProfileBytes();

}  // namespace pdf::testing
