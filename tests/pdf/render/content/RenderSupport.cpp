/*
 * Builds small PDF files in memory, renders their pages through the library under test and through
 * two external programs, and scores how far the pictures differ. All three renderers deliver an
 * Image of packed RGB rows, and one of zero width stands for a failed rendering throughout.
 * Compare aligns two images and computes two scores, which Judge holds against limits derived from
 * how well the two references agree with each other. The external programs work on a file path and
 * leave their pictures beside it, while the library takes the PDF bytes directly.
 */
#include "tests/pdf/render/content/RenderSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/content/Interpreter.h"
#include "pdf/core/document/Document.h"
#include "platform/gdi/Gdi.h"
#include "platform/gdi/GdiExt.h"
#include "tests/support/Testing.h"

namespace rendertest {

// Offsets are noted just before each object is appended, so the table can only be written once all
// objects are in place. References inside the object texts must already use the final numbers,
// which follow from position alone.
std::string BuildPdf(const std::vector<std::string>& objects) {
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count is one more than the objects because entry 0, the head of the free list, is written
  // here too.
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (size_t o : offsets) {
    // An entry has to be exactly 20 bytes, since readers find entry N by multiplication: 10
    // digits, a space, 5 digits, a space, "n", a space and the newline.
    std::snprintf(line, sizeof(line), "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

// The length covers `data` alone; the newline before "endstream" is not counted.
std::string Stream(const std::string& dict_entries, const std::string& data) {
  return "<< " + dict_entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string OnePage(const std::string& content,
                    const std::string& resources,
                    const std::string& page_entries,
                    const std::vector<std::string>& extra) {
  // The order is fixed by the references in the texts: 2 0 R, 3 0 R and 4 0 R only hold while
  // these four objects come first.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R " + page_entries + " /Resources " + resources +
          " /Contents 4 0 R >>",
      Stream("", content),
  };
  objects.insert(objects.end(), extra.begin(), extra.end());
  return BuildPdf(objects);
}

// When the document does not open, *ret is -100, *result stays untouched and the image is empty.
// Otherwise the image is filled only if the library hands back pixels with a positive size.
Image RenderWithLibrary(const std::string& pdf,
                        int page,
                        float dpi,
                        int* ret,
                        int* result,
                        const RenderOptions& options) {
  Image image;
  int pages = 0;
  unsigned err = 0;
  char msg[520] = {};
  pdf::TPDFDoc* doc = pdf::PDFOpenDocument(pdf.data(), pdf.size(), 0, &pages, &err, msg, nullptr, 1,
                                           0, nullptr, nullptr, nullptr, 0);
  if (doc == nullptr) {
    *ret = -100;
    return image;
  }
  int load_err = 0;
  doc->set_render_flags(options.flags);
  pdf::PDFLoadPage(doc, page, &load_err, msg, 0, 0);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  ReleaseDC(nullptr, screen);
  // The lambda keeps the caller's pointer, so the vector must live until the log is detached
  // below.
  if (options.log != nullptr)
    gdi::SetCallLog(dc, [log = options.log](const std::string& line) { log->push_back(line); });
  void* bits = nullptr;
  int bits_size = 0;
  int size[2] = {};
  *ret = pdf::PDFRenderPage(doc, page, dc, 0, nullptr, &bits, &bits_size, size, nullptr, dpi, dpi,
                            result);
  if (bits != nullptr && size[0] > 0 && size[1] > 0) {
    image.width = size[0];
    image.height = size[1];
    image.rgb.resize(size_t(size[0]) * size_t(size[1]) * 3);
    // Bitmap rows are padded to a multiple of four bytes: a width of 101 needs 303 bytes and gets
    // 304.
    const size_t stride = (size_t(size[0]) * 3 + 3) & ~size_t(3);
    const auto* p = static_cast<const uint8_t*>(bits);
    for (int y = 0; y < size[1]; ++y)
      for (int x = 0; x < size[0]; ++x) {
        const uint8_t* s = p + size_t(y) * stride + size_t(x) * 3;
        uint8_t* d = &image.rgb[(size_t(y) * size_t(size[0]) + size_t(x)) * 3];
        // The bitmap stores blue, green, red; Image wants red first.
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
      }
  }
  // The intent and the message are read while the document is still open, as closing it ends the
  // use of `doc`.
  if (options.intent != nullptr && doc->interpreter() != nullptr)
    *options.intent = doc->interpreter()->RenderingIntent();
  if (options.message != nullptr)
    *options.message = doc->render_message();
  if (options.log != nullptr)
    gdi::SetCallLog(dc, nullptr);
  // A bitmap cannot be deleted while it is selected into a DC, so its handle is fetched first, the
  // DC deleted, then the bitmap. Without pixels the DC's current bitmap is left alone.
  HGDIOBJ bitmap = GetCurrentObject(dc, OBJ_BITMAP);
  DeleteDC(dc);
  if (bits != nullptr)
    DeleteObject(bitmap);
  pdf::PDFUnloadPage(doc, page, &load_err, msg);
  pdf::PDFCloseDocument(doc);
  return image;
}

namespace {

// Accepts binary PPM with a maximum of 255; another format or a short file gives an empty image.
Image ReadPpm(const std::string& file) {
  Image image;
  const std::string data = tsl::testing::ReadFile(file);
  int w = 0, h = 0, max = 0, used = 0;
  // %n does not add to the count sscanf returns, hence 3 for four arguments.
  if (std::sscanf(data.c_str(), "P6 %d %d %d%n", &w, &h, &max, &used) != 3 || max != 255)
    return image;
  // One whitespace byte separates header and pixels. For "P6\n100 100\n255\n", `used` is 14 and
  // the pixels start at 15.
  const size_t start = size_t(used) + 1;
  const size_t bytes = size_t(w) * size_t(h) * 3;
  if (data.size() < start + bytes)
    return image;
  image.width = w;
  image.height = h;
  image.rgb.assign(data.begin() + long(start), data.begin() + long(start + bytes));
  return image;
}

}  // namespace

// With -singlefile the output name gets no page number, so the file to read back is known
// beforehand. A failing run gives an empty image.
Image RenderWithPoppler(const std::string& path, int page, int dpi) {
  const auto r = tsl::testing::RunProgram(
      {"pdftoppm", "-r", std::to_string(dpi), "-cropbox", "-aaVector", "no", "-f",
       std::to_string(page), "-l", std::to_string(page), "-singlefile", path, path + ".poppler"});
  return r.exit_code == 0 ? ReadPpm(path + ".poppler.ppm") : Image();
}

Image RenderWithMutool(const std::string& path, int page, int dpi) {
  const std::string out = path + ".mutool.ppm";
  const auto r = tsl::testing::RunProgram({"mutool", "draw", "-q", "-r", std::to_string(dpi), "-A",
                                           "0/8", "-o", out, path, std::to_string(page)});
  return r.exit_code == 0 ? ReadPpm(out) : Image();
}

namespace {

std::vector<uint8_t> EdgeMap(const Image& im) {
  // A pixel is near an edge when the grey values of its 5 x 5 neighbourhood range over more
  // than 64.
  const int w = im.width, h = im.height;
  // The weights add up to 1000, so white stays 255 and the result fits a byte.
  std::vector<uint8_t> grey(size_t(w) * size_t(h));
  for (int i = 0; i < w * h; ++i)
    grey[size_t(i)] = uint8_t((im.rgb[size_t(i) * 3] * 299 + im.rgb[size_t(i) * 3 + 1] * 587 +
                               im.rgb[size_t(i) * 3 + 2] * 114) /
                              1000);
  std::vector<uint8_t> edge(grey.size(), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The window is cut at the image border, so corner pixels are judged on 3 x 3 neighbours.
      int lo = 255, hi = 0;
      for (int v = std::max(0, y - 2); v <= std::min(h - 1, y + 2); ++v)
        for (int u = std::max(0, x - 2); u <= std::min(w - 1, x + 2); ++u) {
          lo = std::min<int>(lo, grey[size_t(v) * size_t(w) + size_t(u)]);
          hi = std::max<int>(hi, grey[size_t(v) * size_t(w) + size_t(u)]);
        }
      edge[size_t(y) * size_t(w) + size_t(x)] = hi - lo > 64;
    }
  return edge;
}

}  // namespace

// Unusable sizes return the default scores, masked 1.0 and PSNR 0, which are the worst ones.
Comparison Compare(const Image& a, const Image& b) {
  Comparison best;
  if (a.width == 0 || b.width == 0)
    return best;
  // Taking off 4 leaves a margin of 2 on each side, enough for the largest shift. With a width of
  // 100, x runs from 2 to 97 and x + dx from 0 to 99, so the shifted edge map lookup further down
  // needs no clamp.
  const int w = std::min(a.width, b.width) - 4, h = std::min(a.height, b.height) - 4;
  if (w <= 0 || h <= 0)
    return best;
  const std::vector<uint8_t> ea = EdgeMap(a), eb = EdgeMap(b);
  // The offset with the least squared difference; the masked share is counted there.
  double least = -1;
  for (int dy = -2; dy <= 2; ++dy)
    for (int dx = -2; dx <= 2; ++dx) {
      double sum = 0;
      for (int y = 2; y < h + 2; ++y)
        for (int x = 2; x < w + 2; ++x) {
          const uint8_t* p = a.At(x, y);
          const uint8_t* q =
              b.At(std::clamp(x + dx, 0, b.width - 1), std::clamp(y + dy, 0, b.height - 1));
          for (int c = 0; c < 3; ++c)
            sum += double(int(p[c]) - int(q[c])) * double(int(p[c]) - int(q[c]));
        }
      // A tie keeps the earlier offset, so two blank pages of one colour report dx = dy = -2.
      if (least < 0 || sum < least) {
        least = sum;
        best.dx = dx;
        best.dy = dy;
      }
    }
  size_t counted = 0, off = 0;
  for (int y = 2; y < h + 2; ++y)
    for (int x = 2; x < w + 2; ++x) {
      const int bx = x + best.dx, by = y + best.dy;
      // An edge in either image excludes the pixel, because antialiasing differs there between
      // renderers.
      if (ea[size_t(y) * size_t(a.width) + size_t(x)] ||
          eb[size_t(by) * size_t(b.width) + size_t(bx)])
        continue;
      ++counted;
      const uint8_t* p = a.At(x, y);
      const uint8_t* q = b.At(bx, by);
      for (int c = 0; c < 3; ++c)
        if (std::abs(int(p[c]) - int(q[c])) > 64) {
          ++off;
          break;
        }
    }
  // If every pixel lies near an edge, nothing was compared and the share is the worst, 1.0.
  best.masked = counted == 0 ? 1.0 : double(off) / double(counted);
  // Coarse PSNR at the best offset.
  double se = 0;
  size_t blocks = 0;
  for (int by = 2; by + 8 <= h + 2; by += 8)
    for (int bx = 2; bx + 8 <= w + 2; bx += 8)
      for (int c = 0; c < 3; ++c) {
        // Summing before subtracting lets small differences of opposite sign cancel within a
        // block, so this score reacts to shifts in colour or coverage rather than to noise.
        double sa = 0, sb = 0;
        for (int y = by; y < by + 8; ++y)
          for (int x = bx; x < bx + 8; ++x) {
            sa += a.At(x, y)[c];
            const int qx = std::clamp(x + best.dx, 0, b.width - 1);
            const int qy = std::clamp(y + best.dy, 0, b.height - 1);
            sb += b.At(qx, qy)[c];
          }
        const double d = (sa - sb) / 64.0;
        se += d * d;
        ++blocks;
      }
  const double mse = blocks == 0 ? 0 : se / double(blocks);
  // The cap avoids dividing by zero for equal images. Block means that all differ by 25.5 give 10
  // * log10(100) = 20 dB.
  best.coarse_psnr = mse <= 1e-9 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  return best;
}

std::string Judge(const Image& ours, const Image& poppler, const Image& mutool, double floor_db) {
  if (ours.width == 0 || poppler.width == 0 || mutool.width == 0)
    return "an image is missing";
  const Comparison refs = Compare(poppler, mutool);
  // References that disagree below the absolute floor judge nothing: the case fails rather
  // than lowering the bar to their disagreement.
  if (refs.coarse_psnr < kAbsoluteFloorDb)
    return "the references disagree: pdftoppm against mutool coarse PSNR " +
           std::to_string(refs.coarse_psnr) + " < " + std::to_string(kAbsoluteFloorDb);
  // References differing in 0.1 % of pixels leave the limit at 0.5 %; at 1 % it rises to 2 %.
  const double masked_limit = std::max(0.005, 2 * refs.masked);
  // With a floor of 30, references agreeing at 28 dB require 25; at 22 dB the result of 19 is
  // raised to 20.
  const double psnr_limit = std::max(kAbsoluteFloorDb, std::min(floor_db, refs.coarse_psnr - 3));
  std::string failed;
  // Walking pointers lets the address tell which reference is in hand. Failures against both are
  // collected in one text.
  for (const Image* ref : {&poppler, &mutool}) {
    const Comparison c = Compare(ours, *ref);
    const char* who = ref == &poppler ? "pdftoppm" : "mutool";
    if (c.masked > masked_limit)
      failed += std::string(who) + ": masked " + std::to_string(c.masked) + " > " +
                std::to_string(masked_limit) + "; ";
    if (c.coarse_psnr < psnr_limit)
      failed += std::string(who) + ": coarse PSNR " + std::to_string(c.coarse_psnr) + " < " +
                std::to_string(psnr_limit) + " (A " + std::to_string(refs.coarse_psnr) + "); ";
  }
  return failed;
}

void DumpPair(const std::string& name, const Image& ours, const Image& reference) {
  const char* dir = std::getenv("TSL_RENDER_DUMP");
  if (dir == nullptr || *dir == 0)
    return;
  auto write = [&](const Image& im, const std::string& suffix) {
    std::string data =
        "P6\n" + std::to_string(im.width) + " " + std::to_string(im.height) + "\n255\n";
    // Image already has the row and channel order of a binary PPM, so the bytes go out unchanged.
    data.append(im.rgb.begin(), im.rgb.end());
    tsl::testing::WriteFile(std::string(dir) + "/" + name + suffix, data);
  };
  write(ours, ".ours.ppm");
  write(reference, ".ref.ppm");
}

}  // namespace rendertest
