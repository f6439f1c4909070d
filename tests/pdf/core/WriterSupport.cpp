/*
 * Builds synthetic bitmap pages and saves them as PDFs, either as a new document or as an
 * incremental update to an existing file. A page's pixels can be expanded to plain RGB for
 * comparison. Both save paths turn the options into a filter chain and a writer, add the pages,
 * build a document from the writer, save it and then release everything. The filter chain, row
 * source and colour profile are locals of the save call, and the writer receives raw pointers into
 * them, so they have to stay alive until the writer is freed.
 */
#include "tests/pdf/core/WriterSupport.h"

#include <cstring>

#include "imaging/color/IccTransform.h"

namespace pdf::testing {
namespace {

// Spooled rows in PDF sample order, one per call.
struct RowSource {
  const TestPage* page;
  int row = 0;
  std::vector<char> buffer;
};

// Rewinds on a nonzero reset without touching the outputs; otherwise it hands out the next row,
// and returns false once the rows run out. The returned pointer refers to the source's own buffer,
// so it is good only until the next row is requested.
bool QueryRow(int reset, char** data, unsigned* length, void* context) {
  auto* source = static_cast<RowSource*>(context);
  if (reset != 0) {
    source->row = 0;
    return true;
  }
  const glib::CoreBitmap& b = source->page->bitmap;
  if (source->row >= b.height)
    return false;
  const size_t stride = b.GetRowBytes();
  const uint32_t bpp = glib::BitsPerPixel(b.format);
  // Rounds up to whole bytes and leaves out the stride padding: 10 pixels at 1 bit give (10 + 7) /
  // 8 = 2 bytes, even if the stride is longer.
  const size_t packed = (size_t(b.width) * bpp + 7) / 8;
  source->buffer.assign(source->page->pixels.begin() + stride * size_t(source->row),
                        source->page->pixels.begin() + stride * size_t(source->row) + packed);
  // The bitmap stores 24-bit pixels as blue, green, red, while PDF samples run red, green, blue.
  if (bpp == 24)
    for (size_t x = 0; x + 2 < packed; x += 3)
      std::swap(source->buffer[x], source->buffer[x + 2]);
  ++source->row;
  *data = source->buffer.data();
  *length = static_cast<unsigned>(packed);
  return true;
}

// The list points at this object's own members, so it is passed by pointer; a copy's list would
// still point into the original.
struct Filters {
  SFilterDescCCITT ccitt;
  SFilterDescCoding coding;
  SFilterDesc standard{kFilterStandard};
  std::vector<SFilterDesc*> list;
  explicit Filters(const SaveOptions& o) {
    if (o.filter == "flate" || o.filter == "lzw") {
      coding.kind = o.filter == "flate" ? kFilterFlate : kFilterLZW;
      coding.predictor = o.predictor;
      coding.early_change = o.early_change;
      list.push_back(reinterpret_cast<SFilterDesc*>(&coding));
    } else if (o.filter == "g3" || o.filter == "g4") {
      // Follows the PDF K parameter: a positive value means mixed one- and two-dimensional Group 3
      // coding, a negative one means pure Group 4.
      ccitt.k = o.filter == "g3" ? 1 : -1;
      list.push_back(reinterpret_cast<SFilterDesc*>(&ccitt));
    }
    // Appended last, after any compression filter. The condition matches the one behind the
    // encrypt flag in Create, so a no-print request with an empty password also brings in
    // encryption.
    if (!o.password.empty() || o.no_print)
      list.push_back(&standard);
  }
};

TRawFile* Create(bool update,
                 const std::string& path,
                 size_t pages,
                 const SaveOptions& o,
                 Filters* f,
                 RowSource* source,
                 const std::string& profile,
                 int* err) {
  const bool protect = !o.password.empty() || o.no_print;
  SWriterOptions w;
  w.name = o.memory ? nullptr : path.c_str();
  w.page_count = static_cast<int>(pages);
  // An empty vector's data() need not be null, so the no-filter case is spelled out.
  w.filters = f->list.empty() ? nullptr : f->list.data();
  w.filter_count = static_cast<int>(f->list.size());
  w.bits_per_pixel = o.bits;
  w.pdf_a = o.pdf_a ? 1 : 0;
  w.intent_colour = 1;
  w.intent_components = 3;
  w.intent_profile_size = static_cast<int>(profile.size());
  w.intent_profile = profile.data();
  w.encrypt = protect ? 1 : 0;
  w.no_print = o.no_print ? 1 : 0;
  w.password = o.password.c_str();
  w.password_length = static_cast<int>(o.password.size());
  w.query = o.spooled ? &QueryRow : nullptr;
  w.query_context = source;
  w.progress = o.progress;
  return update ? PDFCreateUpdateWriter(w, err) : PDFCreateWriter(w, err);
}

}  // namespace

std::string ProfileBytes() {
  const glib::IccProfileBytes p = glib::BuiltinSrgbProfile();
  // The explicit size keeps zero bytes inside the binary profile from ending the string early.
  return std::string(reinterpret_cast<const char*>(p.data), p.size);
}

// Accepts 1, 4, 8 or 24 bits. Pixel content is deterministic: equal arguments give equal pages,
// with or without noise.
TestPage MakePage(int bits, int width, int height, bool white_first, bool noise) {
  TestPage page;
  glib::CoreBitmap& b = page.bitmap;
  b.width = width;
  b.height = height;
  b.bytes_per_line = 0;
  b.format = bits == 1   ? glib::EFormat::kIndexed1
             : bits == 4 ? glib::EFormat::kIndexed4
             : bits == 8 ? glib::EFormat::kIndexed8
                         : glib::EFormat::kRgb24;
  if (bits == 1) {
    b.palette[0] = white_first ? 0xFFFFFFFF : 0xFF000000;
    b.palette[1] = white_first ? 0xFF000000 : 0xFFFFFFFF;
  } else if (bits <= 8) {
    // Spreads entries over distinct colours; entry 1 becomes red 37, green 91, blue 255 - 13 =
    // 242, or 0xFF255BF2.
    for (int i = 0; i < (1 << bits); ++i)
      b.palette[i] = 0xFF000000u | uint32_t(i * 37 % 256) << 16 | uint32_t(i * 91 % 256) << 8 |
                     uint32_t(255 - i * 13 % 256);
  }
  const size_t stride = b.GetRowBytes();
  // Zero fill is required because indexed pixels are ORed into their bytes below; it also gives
  // the row padding a fixed value.
  page.pixels.assign(stride * size_t(height), 0);
  uint32_t seed = 7;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // Unsigned arithmetic wraps by definition, so the sequence is the same on each platform. The
      // upper half is used because the low bits of such a generator repeat quickly.
      seed = seed * 1103515245u + 12345u;
      // Without noise the value changes in small blocks plus a slow product term: x = 10, y = 10
      // gives 21 + 26 + 5 = 52.
      const uint32_t v = noise ? (seed >> 16) : uint32_t((x / 3) * 7 + (y / 5) * 13 + x * y / 17);
      uint8_t* row = page.pixels.data() + stride * size_t(y);
      if (bits == 24) {
        row[3 * size_t(x)] = uint8_t(v);
        row[3 * size_t(x) + 1] = uint8_t(v >> 3);
        row[3 * size_t(x) + 2] = uint8_t(x * 5 + y);
      } else {
        const uint32_t index = v % (1u << bits);
        // Packs the leftmost pixel into the highest bits. At 4 bits, x = 3 gives shift 8 - 4 - 4 =
        // 0 in byte 1, the low nibble.
        const int shift = 8 - bits - (x * bits) % 8;
        row[(x * bits) / 8] |= uint8_t(index << shift);
      }
    }
  // Points into the vector's heap block, which stays put when the page is returned by elision or
  // move. Resizing the pixels afterwards would leave this pointer stale.
  b.pixels = page.pixels.data();
  return page;
}

// Produces three bytes per pixel, top row first and without row padding, so the result is width *
// height * 3 bytes whatever the source depth.
std::string TestPage::Rgb() const {
  std::string rgb;
  const glib::CoreBitmap& b = bitmap;
  const size_t stride = b.GetRowBytes();
  const uint32_t bits = glib::BitsPerPixel(b.format);
  for (int y = 0; y < b.height; ++y)
    for (int x = 0; x < b.width; ++x) {
      const uint8_t* row = pixels.data() + stride * size_t(y);
      if (bits == 24) {
        rgb += char(row[3 * size_t(x) + 2]);
        rgb += char(row[3 * size_t(x) + 1]);
        rgb += char(row[3 * size_t(x)]);
      } else {
        // Has to mirror the packing in MakePage, or the wrong palette index is read.
        const int shift = 8 - int(bits) - (x * int(bits)) % 8;
        const uint32_t index = (row[(x * bits) / 8] >> shift) & ((1u << bits) - 1);
        const uint32_t c = b.palette[index];
        rgb += char(c >> 16);
        rgb += char(c >> 8);
        rgb += char(c);
      }
    }
  return rgb;
}

// Each return path pairs PDFInit with PDFTerminate. Failures are reported through the result's
// err, and msg is filled only when the save itself was attempted.
SaveResult SaveNew(const std::string& path,
                   const std::vector<const TestPage*>& pages,
                   const SaveOptions& o) {
  SaveResult r;
  char msg[520] = {};
  PDFInit();
  Filters f(o);
  // Spooled rows come from the first page only, and QueryRow dereferences it, so spooled saving
  // needs at least one page.
  RowSource source{pages.empty() ? nullptr : pages[0], 0, {}};
  const std::string profile = ProfileBytes();
  TRawFile* writer = Create(false, path, pages.size(), o, &f, &source, profile, &r.err);
  if (writer == nullptr) {
    PDFTerminate();
    return r;
  }
  for (const TestPage* p : pages)
    if (!PDFWriterAddPage(writer, &r.err, &p->bitmap, -1, -1, o.dpi, o.dpi))
      break;
  // Runs after the pages are added and before the document is built; its return value also sizes
  // the in-memory output.
  const uint64_t estimate = PDFWriterPrepare(writer);
  std::string buffer;
  if (o.memory) {
    // Sized once and not resized afterwards, because the writer is given the raw pointer. It is
    // declared outside the block so that it outlives the save.
    buffer.assign(estimate, '\0');
    PDFWriterSetOutputBuffer(writer, buffer.data(), static_cast<unsigned>(estimate));
  }
  // A failed page leaves err nonzero, which skips both the build and the save but still reaches
  // the cleanup below.
  TPDFDoc* doc = r.err == 0 ? PDFWriterBuildDocument(writer, &r.err) : nullptr;
  if (doc != nullptr) {
    r.size = PDFSaveDocument(doc, &r.err, msg);
    r.msg = msg;
  }
  PDFFreeWriter(writer);
  PDFCloseDocument(doc);
  PDFTerminate();
  // The buffer has the estimated length, so it is cut to the size the save reported.
  if (o.memory && r.err == 0)
    r.memory = buffer.substr(0, r.size);
  return r;
}

// Opens the existing file first, because building the update needs the three numbers that the open
// call returns. The source document stays open until the incremental save is over.
SaveResult Append(const std::string& path,
                  const std::vector<const TestPage*>& pages,
                  const SaveOptions& o) {
  SaveResult r;
  char msg[520] = {};
  PDFInit();
  Filters f(o);
  RowSource source{pages.empty() ? nullptr : pages[0], 0, {}};
  const std::string profile = ProfileBytes();
  int next = 0, root = 0, generation = 0;
  const bool protect = !o.password.empty() || o.no_print;
  TPDFDoc* src = PDFOpenDocumentForUpdate(path.c_str(), 0, &r.err, msg, nullptr, nullptr, nullptr,
                                          nullptr, &next, &root, &generation, o.pdf_a ? 1 : 0,
                                          protect ? 1 : 0, o.no_print ? 1 : 0, o.password.c_str(),
                                          static_cast<int>(o.password.size()));
  if (src == nullptr) {
    r.msg = msg;
    PDFTerminate();
    return r;
  }
  TRawFile* writer = Create(true, path, pages.size(), o, &f, &source, profile, &r.err);
  TPDFDoc* update = nullptr;
  if (writer != nullptr) {
    for (const TestPage* p : pages)
      PDFWriterAddPage(writer, &r.err, &p->bitmap, -1, -1, o.dpi, o.dpi);
    // Any error left by adding pages prevents the build, so update stays null and nothing is
    // saved.
    if (r.err == 0)
      update = PDFWriterBuildUpdateDocument(src, writer, next, root, generation, &r.err);
    if (update != nullptr) {
      r.size = PDFSaveIncrementalUpdate(src, update, &r.err, msg);
      r.msg = msg;
    }
    PDFFreeWriter(writer);
  }
  // Reached with a null update when the writer or the build failed; the source is closed after the
  // update that was built from it.
  PDFCloseDocument(update);
  PDFCloseDocument(src);
  PDFTerminate();
  return r;
}

}  // namespace pdf::testing
