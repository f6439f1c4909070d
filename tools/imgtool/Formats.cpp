// imgtool save and info: load and save through the exported image-data functions of the
// format that the registry recognises (input) or that the extension names (output).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/base/RowConvert.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/ImageData.h"
#include "imaging/formats/tiff/TiffInfo.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/FilterManager.h"
#include "tools/cli/Cli.h"
#include "tools/cli/ImageInput.h"
#include "tools/cli/Progress.h"

// The TIFF save options of "--tiff" (TiffSave.cpp).
bool ApplyTiffOptions(const std::string& spec, glib::TIFSave* options);
void WarnDamaged(const std::string& what, const gen::basic_string<char>& detail);

namespace {

const char kSaveUsage[] =
    "usage: imgtool save IN OUT [--format F] [--bpp N] [--gray] [--rle] [--topdown]\n"
    "                 [--append] [--page N] [--tiff KEY=VALUE,...] [--thumbnail WxH]\n"
    "                 [--load-thumbnail] [--strict] [--all-directories] [--profile-mode N]\n"
    "  loads IN through its format's image-data function and saves every loaded page\n"
    "  through OUT's (or F's); --page N loads page N only, counted from 0\n"
    "  --bpp 1 --gray writes a bilevel (1-bit black and white) page\n";
const char kInfoUsage[] = "usage: imgtool info FILE\n";
const char kThumbUsage[] = "usage: imgtool thumb IN OUT [--box WxH] [--fallback]\n";

int Failed(const std::string& what, glib::ERetcode code, const gen::basic_string<char>& detail) {
  return cli::Fail(what, code, detail.c_str());
}

// Takes a word that is no option as IN, then as OUT; false for a third one.
bool TakeInOut(const std::string& word, std::string* in, std::string* out) {
  if (in->empty())
    *in = word;
  else if (out->empty())
    *out = word;
  else
    return false;
  return true;
}

// The file information of `path` through its format's function (which the caller checked is
// there); a failure's text goes to `detail`.
glib::ERetcode ReadFileInfo(const char* path,
                            const glib::FormatFunctions& fn,
                            gen::basic_string<char>* detail,
                            std::unique_ptr<glib::ImageInfo>* owned) {
  glib::ImageDataExchange data;
  data.errorText = detail;
  glib::ImageInfo* info = nullptr;
  const glib::ERetcode rc = fn.get_file_info(reinterpret_cast<const char16_t*>(path), &data, &info);
  owned->reset(info);
  return rc;
}

uint32_t FormatOfName(const std::string& name) {
  const std::string ext = "x." + name;
  const glib::FilterFormatDesc* d = glib::FilterManager().FindByExtension(ext.c_str());
  return d != nullptr ? d->format_id : 0;
}

glib::EFormat TargetForBpp(long bpp, uint32_t id) {
  switch (bpp) {
    case 1:
      return glib::EFormat::kIndexed1;
    case 4:
      return glib::EFormat::kIndexed4;
    case 8:
      return glib::EFormat::kIndexed8;
    case 15:
      return glib::EFormat::kRgb555;
    case 16:
      return id == glib::kFormatTGA ? glib::EFormat::kRgba5551 : glib::EFormat::kRgb565;
    case 32:
      return glib::EFormat::kRgba32;
    default:
      return glib::EFormat::kRgb24;
  }
}

}  // namespace

// The target that keeps the alpha of pixels in `source` for the output format `id`: 8 or 16
// bits a sample as the source has them (grey and alpha as colour and alpha, except in PNG,
// which holds them as they are); kUnknown when the source has no alpha or the format holds
// none (JPEG, PCX, GIF, PDF: their pages show the picture over white).
glib::EFormat AlphaTargetFor(uint32_t id, glib::EFormat source) {
  if (!glib::HasAlpha(source) || glib::ColorType(source) == glib::kColorIndexed)
    return glib::EFormat::kUnknown;
  const bool wide = glib::BitsPerSample(source) > 8;
  switch (id) {
    case glib::kFormatPNG:
      if (source == glib::EFormat::kGrayAlpha16 || source == glib::EFormat::kGrayAlpha32)
        return source;
      return wide ? glib::EFormat::kRgba64 : glib::EFormat::kRgba32;
    case glib::kFormatTIF:
      return wide ? glib::EFormat::kRgba64 : glib::EFormat::kRgba32;
    case glib::kFormatTGA:
    case glib::kFormatBMP:
      return glib::EFormat::kRgba32;
    default:
      return glib::EFormat::kUnknown;
  }
}

namespace {

// A page with alpha written where no alpha is kept shows its picture over white and is
// opaque then (no saver turns what was half transparent into a transparent colour): the one
// rule of convert, on either road, and of save.
void LayOverWhite(glib::MemoryBitmap* page) {
  glib::CoreBitmap& h = page->header;
  if (h.pixels == nullptr ||
      (h.format != glib::EFormat::kRgba32 && h.format != glib::EFormat::kRgba64))
    return;
  const uint64_t stride = h.GetRowBytes();
  for (int32_t y = 0; y < h.height; ++y) {
    uint8_t* row = h.pixels + stride * static_cast<uint64_t>(y);
    if (h.format == glib::EFormat::kRgba32) {
      glib::BlendOverColor32(row, static_cast<size_t>(h.width), 0xFFFFFF);
      glib::SetAlpha32(row, static_cast<size_t>(h.width), 255);
    } else {
      glib::BlendOverColor64(row, static_cast<size_t>(h.width), 0xFFFFFFFFu, 0xFFFF);
      glib::SetAlpha64(row, static_cast<size_t>(h.width), 0xFFFF);
    }
  }
}

// Convert's outputs keep a page's alpha where their format holds it.
void LayOverWhiteFor(uint32_t id, glib::MemoryBitmap* page) {
  if (AlphaTargetFor(id, page->header.format) == glib::EFormat::kUnknown)
    LayOverWhite(page);
}

// True when a 1-bit page's two colours are black and white.
bool IsBlackAndWhite(const glib::CoreBitmap& page) {
  const uint32_t a = page.palette[0] & 0xFFFFFFu;
  const uint32_t b = page.palette[1] & 0xFFFFFFu;
  return a != b && (a == 0 || a == 0xFFFFFFu) && (b == 0 || b == 0xFFFFFFu);
}

// The output's depth for a loaded page: pages with alpha keep it where the format holds it,
// 1, 4 and 8-bit pages keep their depth where the format holds it, deeper ones become 24-bit
// colour.
void SetTargetForPage(const glib::MemoryBitmap& page, uint32_t id, glib::ImageSave* options) {
  const uint32_t bits = glib::BitsPerPixel(page.header.format);
  const bool gray = glib::ColorType(page.header.format) == glib::kColorGray;
  const glib::EFormat alpha = AlphaTargetFor(id, page.header.format);
  if (alpha != glib::EFormat::kUnknown) {
    options->target = alpha;
  } else if (id == glib::kFormatTIF && bits == 1) {
    // A TIFF page of one bit is black and white; two other colours keep a 4-bit palette.
    options->target =
        gray || IsBlackAndWhite(page.header) ? glib::EFormat::kGray1 : glib::EFormat::kIndexed4;
  } else if (id == glib::kFormatJPG) {
    options->target = gray ? glib::EFormat::kGray8 : glib::EFormat::kYCbCr24;
  } else if (auto* pdf = dynamic_cast<glib::PDFSave*>(options)) {
    pdf->bit_depth = bits == 1 || bits == 4 || bits == 8 ? static_cast<int32_t>(bits) : 24;
    pdf->target = pdf->bit_depth == 24 ? glib::EFormat::kRgb24
                                       : static_cast<glib::EFormat>(0x02010100u | bits);
  } else {
    options->target =
        bits == 1 || bits == 4 || bits == 8 ? TargetForBpp(bits, id) : glib::EFormat::kRgb24;
  }
}

}  // namespace

// Save options of the type each format's saver takes (a saver refuses options of another
// type with "BADA"); null for formats without a saver here. Every command of imgtool that
// writes an image takes its options from here.
std::unique_ptr<glib::ImageSave> SaveOptionsFor(uint32_t id) {
  switch (id) {
    case glib::kFormatBMP:
      return std::make_unique<glib::BMPSave>();
    case glib::kFormatTGA:
      return std::make_unique<glib::TGASave>();
    case glib::kFormatTIF:
      return std::make_unique<glib::TIFSave>();
    case glib::kFormatGIF:
      return std::make_unique<glib::GIFSave>();
    case glib::kFormatPNG:
      return std::make_unique<glib::PNGSave>();
    case glib::kFormatJPG:
      return std::make_unique<glib::JPGSave>();
    case glib::kFormatPCX:
      return std::make_unique<glib::PCXSave>();
    case glib::kFormatDCX: {
      auto o = std::make_unique<glib::PCXSave>();
      o->format_id = glib::kFormatDCX;
      return o;
    }
    case glib::kFormatPDF:
      return std::make_unique<glib::PDFSave>();
    default:
      return nullptr;
  }
}

namespace {

// The input's file information; null when its format has none or it cannot be read.
std::unique_ptr<glib::ImageInfo> InputInfo(const std::string& in, const glib::FormatFunctions& fn) {
  std::unique_ptr<glib::ImageInfo> info;
  if (fn.get_file_info == nullptr)
    return info;
  gen::basic_string<char> detail;
  if (!ReadFileInfo(in.c_str(), fn, &detail, &info).ok())
    info.reset();
  return info;
}

// The pages as file information counts them; 1 without information.
uint32_t PageCountOf(const glib::ImageInfo* info) {
  return info != nullptr && info->pageCount > 0 ? info->pageCount : 1;
}

// The pixel bytes of each page as file information declares them (at most eight bytes a pixel
// once loaded); empty when the information does not list every page.
std::vector<uint64_t> PageBytesOf(const glib::ImageInfo* info) {
  if (info == nullptr || info->pages.Count() != info->pageCount)
    return {};
  std::vector<uint64_t> bytes;
  bytes.reserve(info->pages.Count());
  for (uint32_t i = 0; i < info->pages.Count(); ++i) {
    const glib::ImageInfo::PageInfo* page = info->pages.At(i);
    bytes.push_back(uint64_t(std::max(page->width, 1)) * uint64_t(std::max(page->height, 1)) * 8);
  }
  return bytes;
}

}  // namespace

// The input's pages as its file information counts them; 1 without information.
uint32_t InputPageCount(const std::string& in, const glib::FormatFunctions& fn) {
  return PageCountOf(InputInfo(in, fn).get());
}

namespace {

// A PDF page drawn with failing operators skipped: the front end keeps the page and leaves its
// words (the page, the operators) in the detail text of a successful load.
bool DrawnInPart(uint32_t format_id, const gen::basic_string<char>& detail) {
  return format_id == glib::kFormatPDF && !detail.IsEmpty();
}

bool IsMultiPageOutput(uint32_t id) {
  return id == glib::kFormatTIF || id == glib::kFormatDCX || id == glib::kFormatPDF;
}

// Loaded pages waiting to be saved in one call: a saver that adds pages to an existing file
// reads (DCX: copies) what the file holds on every call, so a page at a time costs the square
// of the page count. The pages are held up to kBatchBytes of pixels.
class PageBatch {
 public:
  static constexpr uint64_t kBatchBytes = uint64_t{256} << 20;

  bool Empty() const { return pages_.pages.Count() == 0; }
  bool Full() const { return bytes_ >= kBatchBytes; }
  // Whether a page that wants `wanted` may join pages saved with `used`.
  bool SameOptions(const glib::ImageSave& wanted, const glib::ImageSave& used) const {
    if (Empty())
      return true;
    const auto* a = dynamic_cast<const glib::PDFSave*>(&wanted);
    const auto* b = dynamic_cast<const glib::PDFSave*>(&used);
    return wanted.target == used.target &&
           (a == nullptr || b == nullptr || a->bit_depth == b->bit_depth);
  }
  // Takes one page.
  void Take(glib::IDEPage* page) {
    bytes_ += page->bitmap.header.GetImageBytes();
    pages_.pages.Push(page);
  }
  // Saves the held pages to `out` (a new file first, added to it afterwards) and lets them go;
  // 0, or the failure's exit status once reported.
  int Save(const std::string& out, const glib::FormatFunctions& fn, glib::ImageSave* options) {
    if (Empty())
      return 0;
    options->append = saved_ ? 1 : 0;
    error_.Assign("");
    pages_.errorText = &error_;
    const glib::ERetcode rc =
        fn.save_image_data(reinterpret_cast<const char16_t*>(out.c_str()), &pages_, options);
    saved_ = true;
    while (pages_.pages.Count() != 0)
      delete pages_.pages.RemoveAt(pages_.pages.Count() - 1);
    bytes_ = 0;
    return rc.ok() ? 0 : Failed(out, rc, error_);
  }

 private:
  gen::basic_string<char> error_;
  glib::ImageDataExchange pages_;
  uint64_t bytes_ = 0;
  bool saved_ = false;
};

}  // namespace

// imgtool convert of `in` (of the format `source`) through the exported image-data functions,
// one page at a time: every page into a multi-page output (TIFF, DCX, PDF), else the chosen
// page (from 1; 0 for the first). PDF pages are drawn at `dpi` (0: the front end's default).
int ConvertPages(const std::string& in,
                 const glib::FilterFormatDesc* source,
                 const std::string& out,
                 uint32_t page,
                 float dpi) {
  const glib::FilterFormatDesc* target = glib::FilterManager().FindByExtension(out.c_str());
  const uint32_t out_id = target != nullptr ? target->format_id : 0;
  auto options = SaveOptionsFor(out_id);
  const glib::FormatFunctions in_fn = glib::BoundFunctions(source->format_id);
  const glib::FormatFunctions out_fn = glib::BoundFunctions(out_id);
  if (options == nullptr || out_fn.save_image_data == nullptr) {
    cli::FailText(out, "no image format has this extension");
    cli::Hint(std::string("images are written as ") + cli::WriteFormats());
    return cli::kFailed;
  }
  if (in_fn.load_image_data == nullptr)
    return cli::FailText(in, std::string(glib::FormatIdToText(source->format_id)) +
                                 " files are not read page by page");
  // The information is read once: for a file of many pages it costs a parse of them all.
  const std::unique_ptr<glib::ImageInfo> info = InputInfo(in, in_fn);
  const uint32_t pages = PageCountOf(info.get());
  if (page > pages)
    return cli::FailText(in, "has " + std::to_string(pages) + (pages == 1 ? " page" : " pages") +
                                 ", no page " + std::to_string(page));
  const bool every_page = IsMultiPageOutput(out_id) && page == 0;
  const uint32_t first = page == 0 ? 1 : page;
  const uint32_t last = every_page ? pages : first;
  // A TIFF file is parsed whole on every load: its pages are loaded several at a time, up to
  // the batch's size in declared pixels, so that many small pages do not cost a parse each.
  const std::vector<uint64_t> page_bytes = every_page && source->format_id == glib::kFormatTIF
                                               ? PageBytesOf(info.get())
                                               : std::vector<uint64_t>();
  const auto pages_per_load = [&](uint32_t number) {
    uint32_t n = 1;
    if (page_bytes.size() < last)
      return n;
    for (uint64_t held = page_bytes[number - 1];
         number + n <= last && held + page_bytes[number + n - 1] <= PageBatch::kBatchBytes; ++n)
      held += page_bytes[number + n - 1];
    return n;
  };
  if (!every_page && pages > 1)
    std::fprintf(stderr, "%s: %s has %u pages; %s receives page %u (choose with --page N)\n",
                 cli::Name(), in.c_str(), pages, out.c_str(), first);
  auto path = [](const std::string& s) { return reinterpret_cast<const char16_t*>(s.c_str()); };
  cli::Progress progress("page");
  PageBatch batch;
  // The pages up to this one are loaded at most this many at a time (see below).
  uint32_t narrow_until = 0;
  uint32_t narrow_size = 1;
  for (uint32_t number = first; number <= last;) {
    if (last > first)
      progress.Show(number - first, last - first + 1);
    uint32_t chunk = pages_per_load(number);
    if (number <= narrow_until)
      chunk = std::min({chunk, narrow_size, narrow_until - number + 1});
    gen::basic_string<char> detail;
    glib::ImageDataExchange data;
    data.errorText = &detail;
    glib::ImageLoad load;
    load.firstPage = number - 1;
    load.pageCount = static_cast<int32_t>(chunk);
    // A GIF loader gives the frames from the first up to the range's end: every one for a
    // multi-page output.
    if (source->format_id == glib::kFormatGIF && every_page)
      load.pageCount = -1;
    load.renderXDpi = load.renderYDpi = dpi;
    const glib::ERetcode loaded = in_fn.load_image_data(path(in), &data, &load);
    glib::OwnLoadedPages(&data);
    // A load of several pages that failed, met damage or gave fewer pages is made again in
    // halves, down to the single pages that hold the damage, so that the words name the page
    // they are about: a damaged page among many costs a few loads, not a load of every page
    // (each load parses the whole file).
    if (chunk > 1 && (!loaded.ok() || load.damaged != 0 || data.pages.Count() != chunk)) {
      // A loader that gives every frame whatever the range (GIF) loads once more, alone.
      narrow_until = number + chunk - 1;
      narrow_size = load.pageCount < 0 ? 1 : chunk / 2;
      continue;
    }
    const std::string what = pages > 1 ? in + ": page " + std::to_string(number) : in;
    // A PDF page the front end could not draw comes as IERR with the page's reason ("page N:
    // why"): the reason is the message, which "Internal error" would only obscure.
    if (loaded == glib::kIERR && source->format_id == glib::kFormatPDF && !detail.IsEmpty())
      return cli::FailText(in, detail.c_str());
    if (!loaded.ok())
      return Failed(what, loaded, detail);
    // A loader that reads the frames from the first whatever the range's start (GIF) gives
    // them up to the range's end: a multi-page output takes them all in one save, another
    // output the chosen one. (A damaged file may give fewer frames than its pages: none is
    // loaded twice.)
    const uint32_t count = data.pages.Count();
    const bool whole_file = count > chunk || source->format_id == glib::kFormatGIF;
    // Such a loader stops at the damaged frame: it is the last one given.
    if (load.damaged != 0)
      WarnDamaged(whole_file ? in + ": page " + std::to_string(count) : what, detail);
    else if (DrawnInPart(source->format_id, detail))
      WarnDamaged(in, detail);
    if (whole_file && !every_page) {
      if (number > count)
        return Failed(what, glib::kIERR, detail);
      for (uint32_t i = count; i-- > 0;)
        if (i != number - 1)
          delete data.pages.RemoveAt(i);
    }
    if (data.pages.Count() == 0)
      return Failed(what, glib::kIERR, detail);
    for (uint32_t i = 0; i < data.pages.Count(); ++i)
      LayOverWhiteFor(out_id, &data.pages.At(i)->bitmap);
    // Pages that take the same save options join the batch; another kind of page, or a batch
    // at its size, is saved first. The pages are taken in their order, each slot emptied as
    // it goes (taking them off the front would move the rest for every page).
    for (uint32_t i = 0; i < data.pages.Count(); ++i) {
      std::unique_ptr<glib::IDEPage> next(std::exchange(data.pages.At(i), nullptr));
      std::unique_ptr<glib::ImageSave> wanted = SaveOptionsFor(out_id);
      SetTargetForPage(next->bitmap, out_id, wanted.get());
      if (!batch.SameOptions(*wanted, *options) || batch.Full()) {
        if (const int failed = batch.Save(out, out_fn, options.get()); failed != 0)
          return failed;
      }
      if (batch.Empty())
        SetTargetForPage(next->bitmap, out_id, options.get());
      batch.Take(next.release());
    }
    data.pages.Clear();
    if (whole_file && every_page)
      break;
    number += chunk;
  }
  if (const int failed = batch.Save(out, out_fn, options.get()); failed != 0)
    return failed;
  if (last > first)
    progress.Show(last - first + 1, last - first + 1);
  return 0;
}

namespace {

// The warnings of a load that met damaged data, naming the input and the damaged page (from 1)
// when the input has several. The load of several pages says only that one was damaged: each
// is loaded again alone to find which, and to say what it lacked. A loader that reads the whole
// file whatever the range asks stops at the damaged frame, the last one it gives.
void WarnDamagedPages(const std::string& in,
                      const glib::FormatFunctions& fn,
                      const glib::ImageLoad& used,
                      uint32_t loaded,
                      const gen::basic_string<char>& detail) {
  const uint32_t first = used.pageCount == -1 ? 0 : used.firstPage;
  if (loaded <= 1) {
    WarnDamaged(InputPageCount(in, fn) > 1 ? in + ": page " + std::to_string(first + 1) : in,
                detail);
    return;
  }
  bool warned = false;
  for (uint32_t k = 0; k < loaded; ++k) {
    gen::basic_string<char> why;
    glib::ImageDataExchange alone;
    alone.errorText = &why;
    alone.thumbnailFallback = 1;
    glib::ImageLoad load = used;
    load.firstPage = first + k;
    load.pageCount = 1;
    load.damaged = 0;
    const glib::ERetcode rc =
        fn.load_image_data(reinterpret_cast<const char16_t*>(in.c_str()), &alone, &load);
    glib::OwnLoadedPages(&alone);
    if (rc.ok() && alone.pages.Count() > 1) {
      WarnDamaged(in + ": page " + std::to_string(loaded), detail);
      return;
    }
    if (load.damaged != 0) {
      WarnDamaged(in + ": page " + std::to_string(first + k + 1), why);
      warned = true;
    }
  }
  if (!warned)
    WarnDamaged(in, detail);
}

}  // namespace

int RunFormatSave(int argc, char** argv) {
  std::string in;
  std::string out;
  std::string format;
  long bpp = 0;
  long page = -1;
  bool gray = false;
  bool rle = false;
  bool top_down = false;
  bool append = false;
  std::string tiff;
  bool thumbnail = false;
  bool load_thumbnail = false;
  bool strict = false;
  bool all_directories = false;
  long profile_mode = -1;
  int thumb_w = 0;
  int thumb_h = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--format" && i + 1 < argc) {
      format = argv[++i];
    } else if (a == "--bpp" && i + 1 < argc) {
      bpp = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--page" && i + 1 < argc) {
      page = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--gray") {
      gray = true;
    } else if (a == "--rle") {
      rle = true;
    } else if (a == "--topdown") {
      top_down = true;
    } else if (a == "--append") {
      append = true;
    } else if (a == "--load-thumbnail") {
      load_thumbnail = true;
    } else if (a == "--strict") {
      strict = true;
    } else if (a == "--all-directories") {
      all_directories = true;
    } else if (a == "--profile-mode" && i + 1 < argc) {
      profile_mode = std::strtol(argv[++i], nullptr, 10);
    } else if (a == "--tiff" && i + 1 < argc) {
      tiff = argv[++i];
    } else if (a == "--thumbnail" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &thumb_w, &thumb_h) != 2)
        return 2;
      thumbnail = true;
    } else if (!TakeInOut(a, &in, &out)) {
      return 2;
    }
  }
  if (in.empty() || out.empty()) {
    std::fputs(kSaveUsage, stderr);
    return 2;
  }
  cli::ImageInput input;
  if (!input.Open(in, out))
    return cli::kFailed;
  in = input.path();
  const glib::FilterFormatDesc* source = input.format();
  const uint32_t out_id =
      format.empty() ? [&] {
        const glib::FilterFormatDesc* d = glib::FilterManager().FindByExtension(out.c_str());
        return d != nullptr ? d->format_id : 0u;
      }()
                     : FormatOfName(format);
  auto options = SaveOptionsFor(out_id);
  if (source == nullptr)
    return input.NotRecognised();
  if (options == nullptr) {
    cli::FailText(out, "no image format has this name or extension");
    cli::Hint(std::string("images are written as ") + cli::WriteFormats());
    return 1;
  }
  const glib::FormatFunctions in_fn = glib::BoundFunctions(source->format_id);
  const glib::FormatFunctions out_fn = glib::BoundFunctions(out_id);
  if (in_fn.load_image_data == nullptr || out_fn.save_image_data == nullptr) {
    std::fprintf(stderr, "imgtool: save: the format has no image-data functions\n");
    return 1;
  }
  gen::basic_string<char> detail;
  glib::ImageDataExchange data;
  data.errorText = &detail;
  // The loader's and the saver's row progress, on a terminal.
  cli::Progress progress("row");
  data.progress = cli::Progress::Callback;
  data.progressUser = &progress;
  glib::ImageLoad load;
  if (page >= 0) {
    load.firstPage = static_cast<uint32_t>(page);
    load.pageCount = 1;
  }
  load.strict = strict ? 1 : 0;
  load.allDirectories = all_directories ? 1 : 0;
  if (profile_mode >= 0) {
    load.profileMode = static_cast<uint32_t>(profile_mode);
  }
  auto path = [](const std::string& s) { return reinterpret_cast<const char16_t*>(s.c_str()); };
  if (load_thumbnail && in_fn.load_image_thumbnail == nullptr) {
    std::fprintf(stderr, "imgtool: save: the format has no thumbnail loader\n");
    return 1;
  }
  data.thumbnailFallback = 1;
  glib::ERetcode rc = load_thumbnail ? in_fn.load_image_thumbnail(path(in), &data, &load)
                                     : in_fn.load_image_data(path(in), &data, &load);
  if (!rc.ok()) {
    return Failed(in, rc, detail);
  }
  if (load.damaged != 0) {
    if (load_thumbnail)
      WarnDamaged(in, detail);
    else
      WarnDamagedPages(in, in_fn, load, data.pages.Count(), detail);
  } else if (DrawnInPart(source->format_id, detail)) {
    WarnDamaged(in, detail);
  }
  options->target = TargetForBpp(bpp, out_id);
  if (gray && bpp == 1) {
    options->target = glib::EFormat::kGray1;  // bilevel: black and white, no palette
  }
  if (out_id == glib::kFormatJPG) {
    // JPEG files hold gray (8 bits, or --gray) or YCbCr.
    options->target = bpp == 8 || gray ? glib::EFormat::kGray8 : glib::EFormat::kYCbCr24;
  }
  if (auto* pdf = dynamic_cast<glib::PDFSave*>(options.get())) {
    // PDF pages take the depth asked for, else the first page's, as convert gives them.
    if (bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24) {
      pdf->bit_depth = static_cast<int32_t>(bpp);
      pdf->target = bpp == 24 ? glib::EFormat::kRgb24 : TargetForBpp(bpp, out_id);
    } else if (data.pages.Count() != 0) {
      SetTargetForPage(data.pages.At(0)->bitmap, out_id, pdf);
    }
  }
  options->thumbnail = thumbnail ? 1 : 0;
  options->thumbnail_width = thumb_w;
  options->thumbnail_height = thumb_h;
  options->gray = gray ? 1 : 0;
  options->append = append ? 1 : 0;
  if (auto* bmp = dynamic_cast<glib::BMPSave*>(options.get())) {
    bmp->top_down = top_down ? 1 : 0;
  }
  if (auto* tga = dynamic_cast<glib::TGASave*>(options.get())) {
    tga->run_length = rle ? 1 : 0;
  }
  if (auto* tif = dynamic_cast<glib::TIFSave*>(options.get())) {
    if (!ApplyTiffOptions(tiff, tif)) {
      std::fprintf(stderr, "imgtool: save: bad --tiff options: %s\n", tiff.c_str());
      return 2;
    }
  }
  // A target without alpha shows the pages over white, as convert's outputs do.
  if (!glib::HasAlpha(options->target)) {
    for (uint32_t i = 0; i < data.pages.Count(); ++i)
      LayOverWhite(&data.pages.At(i)->bitmap);
  }
  rc = out_fn.save_image_data(path(out), &data, options.get());
  glib::OwnLoadedPages(&data);
  return rc.ok() ? 0 : Failed(out, rc, detail);
}

int RunFormatInfo(int argc, char** argv) {
  if (argc != 1) {
    std::fputs(kInfoUsage, stderr);
    return 2;
  }
  cli::ImageInput input;
  if (!input.Open(argv[0], {}))
    return cli::kFailed;
  std::string name = input.path();
  argv[0] = name.data();
  const glib::FilterFormatDesc* source = input.format();
  if (source == nullptr)
    return input.NotRecognised();
  const glib::FormatFunctions fn = glib::BoundFunctions(source->format_id);
  if (fn.get_file_info == nullptr) {
    return cli::FailText(argv[0], std::string("no file information for ") +
                                      glib::FormatIdToText(source->format_id) + " files");
  }
  gen::basic_string<char> detail;
  std::unique_ptr<glib::ImageInfo> owned;
  const glib::ERetcode rc = ReadFileInfo(argv[0], fn, &detail, &owned);
  if (!rc.ok()) {
    return Failed(argv[0], rc, detail);
  }
  const glib::ImageInfo* info = owned.get();
  // A header whose size is none a picture can have (a window that holds no pixel, a width
  // past 31 bits) describes no image: said, never printed as a size. PDF pages have sizes of
  // their own instead.
  if (dynamic_cast<const glib::PDFInfo*>(info) == nullptr &&
      (info->width <= 0 || info->height <= 0))
    return cli::FailText(argv[0], "the header gives no usable picture size (width " +
                                      std::to_string(static_cast<uint32_t>(info->width)) +
                                      ", height " +
                                      std::to_string(static_cast<uint32_t>(info->height)) + ")");
  std::printf(
      "format %s\ndescription %s\nwidth %d\nheight %d\nbits %d\npages %u\n"
      "compression %u\ndpi %.3f %.3f\nsize %llu\n",
      glib::FormatIdToText(info->formatId), info->description != nullptr ? info->description : "",
      info->width, info->height, info->bitsPerPixel, info->pageCount, info->compression,
      static_cast<double>(info->xDpi), static_cast<double>(info->yDpi),
      static_cast<unsigned long long>(info->fileSize));
  if (const auto* pdf = dynamic_cast<const glib::PDFInfo*>(info)) {
    std::printf("pdf.pageSize %.3f %.3f\n", static_cast<double>(pdf->pageWidth),
                static_cast<double>(pdf->pageHeight));
    for (uint32_t i = 0; i < pdf->pages.Count(); ++i)
      std::printf("pdf.page %u\n", pdf->pages.At(i)->index);
  }
  if (const auto* tif = dynamic_cast<const glib::TIFInfo*>(info)) {
    auto text = [](const gen::basic_string<char>& s) { return s.Count() != 0 ? s.Data() : ""; };
    std::printf(
        "tiff.littleEndian %u\ntiff.layout %d\ntiff.rowsPerStrip %d\ntiff.planarConfig %d\n"
        "tiff.photometric %d\ntiff.fillOrder %d\ntiff.bitsPerSample %d\n"
        "tiff.samplesPerPixel %d\ntiff.extraSamples %d\ntiff.orientation %d\n"
        "tiff.compressedBitsPerPixel %.3f\ntiff.dotRange %d %d\ntiff.ycbcrSubsampling %d %d\n"
        "tiff.pageNumber %d %d\n",
        tif->littleEndian, tif->layout, tif->rowsPerStrip, tif->planarConfig, tif->photometric,
        tif->fillOrder, tif->bitsPerSample, tif->samplesPerPixel, tif->extraSamples,
        tif->orientation, static_cast<double>(tif->compressedBitsPerPixel), tif->dotRange[0],
        tif->dotRange[1], tif->ycbcrSubsampling[0], tif->ycbcrSubsampling[1], tif->pageNumber[0],
        tif->pageNumber[1]);
    const std::pair<const char*, const gen::basic_string<char>*> texts[] = {
        {"dateTime", &tif->dateTime},
        {"imageDescription", &tif->imageDescription},
        {"make", &tif->make},
        {"model", &tif->model},
        {"software", &tif->software},
        {"artist", &tif->artist},
        {"copyright", &tif->copyright},
        {"documentName", &tif->documentName},
        {"pageName", &tif->pageName},
        {"dngVersion", &tif->dngVersion},
        {"dngBackwardVersion", &tif->dngBackwardVersion},
        {"uniqueCameraModel", &tif->uniqueCameraModel},
        {"cfaPattern", &tif->cfaPattern},
        {"cfaPlaneColor", &tif->cfaPlaneColor}};
    for (const auto& [name, value] : texts) {
      std::printf("tiff.%s %s\n", name, text(*value));
    }
    std::printf("tiff.profile %u %08x %s\ntiff.iptcSize %u\ntiff.exifSize %u\n", tif->hasProfile,
                tif->profileSpace, tif->profileName != nullptr ? tif->profileName : "",
                tif->iptcSize, tif->exifSize);
    for (uint32_t i = 0; i < tif->pages.Count(); ++i) {
      const auto* page = tif->pages.At(i);
      std::printf("tiff.page %u %d %d %d\n", page->index, page->width, page->height,
                  page->bitsPerPixel);
    }
  }
  // A chain of pages that ended early: the count is of the pages left, which is said.
  if (info->damaged != 0)
    WarnDamaged(argv[0], detail);
  return 0;
}

namespace {

// Keeps an embedded thumbnail (an Exif block in TIFF form) for loading after the call.
class KeepEmbedded : public glib::EmbedLoader {
 public:
  glib::ERetcode LoadEmbedded(const uint8_t* data,
                              uint32_t size,
                              uint32_t format_id,
                              int32_t /*reserved*/) override {
    bytes.assign(data, data + size);
    format = format_id;
    return glib::kRCOK;
  }
  std::vector<uint8_t> bytes;
  uint32_t format = 0;
};

}  // namespace

// imgtool thumb IN OUT [--box WxH] [--fallback]: the input format's thumbnail function (an
// embedded thumbnail through its own format's), the page saved through the output format's
// image-data function.
int RunFormatThumb(int argc, char** argv) {
  std::string in;
  std::string out;
  int box_w = 0;
  int box_h = 0;
  bool fallback = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--box" && i + 1 < argc) {
      if (std::sscanf(argv[++i], "%dx%d", &box_w, &box_h) != 2)
        return 2;
    } else if (a == "--fallback") {
      fallback = true;
    } else if (!TakeInOut(a, &in, &out)) {
      return 2;
    }
  }
  if (in.empty() || out.empty()) {
    std::fputs(kThumbUsage, stderr);
    return 2;
  }
  cli::ImageInput input;
  if (!input.Open(in, out))
    return cli::kFailed;
  in = input.path();
  const glib::FilterFormatDesc* source = input.format();
  const glib::FilterFormatDesc* target = glib::FilterManager().FindByExtension(out.c_str());
  auto options = SaveOptionsFor(target != nullptr ? target->format_id : 0);
  const glib::FormatFunctions in_fn =
      source != nullptr ? glib::BoundFunctions(source->format_id) : glib::FormatFunctions{};
  const glib::FormatFunctions out_fn =
      target != nullptr ? glib::BoundFunctions(target->format_id) : glib::FormatFunctions{};
  if (source == nullptr)
    return input.NotRecognised();
  if (in_fn.load_image_thumbnail == nullptr || out_fn.save_image_data == nullptr ||
      options == nullptr) {
    std::fprintf(stderr, "imgtool: thumb: unknown input or output format\n");
    return 1;
  }
  auto setup = [&](glib::ImageDataExchange* data, gen::basic_string<char>* detail) {
    data->errorText = detail;
    data->thumbnailFallback = fallback ? 1 : 0;
    if (box_w > 0 && box_h > 0) {
      data->thumbWidth = box_w;
      data->thumbHeight = box_h;
    }
  };
  auto path = [](const std::string& s) { return reinterpret_cast<const char16_t*>(s.c_str()); };
  gen::basic_string<char> detail;
  glib::ImageDataExchange data;
  setup(&data, &detail);
  KeepEmbedded embedded;
  data.embedLoader = &embedded;
  // The load options receive the damage flag of a thumbnail made from damaged data.
  glib::ImageLoad load;
  glib::ERetcode rc = in_fn.load_image_thumbnail(path(in), &data, &load);
  glib::ImageDataExchange inner;
  glib::ImageDataExchange* result = &data;
  if (rc == glib::kOKAF) {
    const glib::FormatFunctions embedded_fn = glib::BoundFunctions(embedded.format);
    if (embedded_fn.load_image_thumbnail == nullptr) {
      std::fprintf(stderr, "imgtool: thumb: no loader for the embedded %s thumbnail\n",
                   glib::FormatIdToText(embedded.format));
      return 1;
    }
    setup(&inner, &detail);
    inner.memData = embedded.bytes.data();
    inner.memSize = static_cast<uint32_t>(embedded.bytes.size());
    rc = embedded_fn.load_image_thumbnail(nullptr, &inner, nullptr);
    // The save below writes to the file, not to memory.
    inner.memData = nullptr;
    inner.memSize = 0;
    result = &inner;
  }
  glib::OwnLoadedPages(result);
  if (!rc.ok() || result->pages.Count() == 0)
    return Failed(in, rc, detail);
  if (load.damaged != 0 || DrawnInPart(source->format_id, detail))
    WarnDamaged(in, detail);
  const glib::MemoryBitmap& bm = result->pages.At(0)->bitmap;
  std::printf("%s %d x %d\n", cli::CodeLetters(rc).c_str(), bm.header.width, bm.header.height);
  options->target = TargetForBpp(24, target->format_id);
  const glib::ERetcode saved = out_fn.save_image_data(path(out), result, options.get());
  return saved.ok() ? 0 : Failed(out, saved, detail);
}

// The usages of save, info and thumb, for "imgtool COMMAND --help".
const char* FormatCommandUsage(const std::string& command) {
  return command == "save"    ? kSaveUsage
         : command == "info"  ? kInfoUsage
         : command == "thumb" ? kThumbUsage
                              : nullptr;
}
