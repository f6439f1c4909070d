// Helpers of the page rendering tests: small PDF files made from object texts, pages drawn
// through the library, pages drawn by pdftoppm, and the comparison of two renderings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rendertest {

// A PDF file: objects numbered from 1 in the order given (each the text between "N 0 obj"
// and "endobj"), object 1 the catalog; cross-reference table and trailer computed.
std::string BuildPdf(const std::vector<std::string>& objects);
// A stream object's text.
std::string Stream(const std::string& dict_entries, const std::string& data);
// One page document: catalog, pages, the page (with `page_entries` and the content), and
// `extra` objects numbered from 5 on.
std::string OnePage(const std::string& content,
                    const std::string& resources = "<<>>",
                    const std::string& page_entries = "/MediaBox [0 0 200 200]",
                    const std::vector<std::string>& extra = {});

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;  // rows of red, green, blue
  const uint8_t* At(int x, int y) const {
    return &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
  }
};

// What a rendering may also do: the document's mode flags, the DC's call log, the rendering
// intent the interpreter ends the page with, and what the document says of the drawing.
struct RenderOptions {
  int flags = 3;
  std::vector<std::string>* log = nullptr;
  int* intent = nullptr;
  std::string* message = nullptr;
};
// Renders page `page` (from 1) through the library; `result` receives the page result and
// the function's return value goes to *ret.
Image RenderWithLibrary(const std::string& pdf,
                        int page,
                        float dpi,
                        int* ret,
                        int* result,
                        const RenderOptions& options = {});
// pdftoppm -r dpi -cropbox -aaVector no on a file.
Image RenderWithPoppler(const std::string& path, int page, int dpi);

// mutool draw -r dpi -A 0/8 on a file.
Image RenderWithMutool(const std::string& path, int page, int dpi);

struct Comparison {
  double masked = 1.0;     // share of pixels off by more than 64, away from edges
  double coarse_psnr = 0;  // PSNR of 8 x 8 block means
  int dx = 0, dy = 0;
};
// Aligned by the best offset within ±2 pixels.
Comparison Compare(const Image& ours, const Image& reference);

// With TSL_RENDER_DUMP set to a folder: both images as NAME.ours.ppm and NAME.ref.ppm there,
// for a look at a failing comparison.
void DumpPair(const std::string& name, const Image& ours, const Image& reference);

// The judgement of a page against both references: masked difference at most
// max(0.5 %, twice the references' own) and coarse PSNR at least
// max(kAbsoluteFloorDb, min(floor, A - 3 dB)) with A the references' own coarse PSNR; when A
// itself is below kAbsoluteFloorDb the case fails. Empty when it passes, else what failed.
inline constexpr double kAbsoluteFloorDb = 20.0;
std::string Judge(const Image& ours, const Image& poppler, const Image& mutool, double floor_db);

}  // namespace rendertest
