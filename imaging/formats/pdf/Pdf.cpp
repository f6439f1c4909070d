// The PDF image front end: options to filter records, the save and append call orders of the
// PDF library, and the mapping of its errors to result codes.
#include "imaging/formats/pdf/Pdf.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/color/IccTransform.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/registry/PixmapContext.h"
#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/content/Interpreter.h"
#include "pdf/core/document/Document.h"
#include "platform/gdi/Gdi.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"

namespace glib {
namespace {

// How the record's fields serve the PDF library (the writer option values): bit_depth the
// bits per component and bit_depth_copy the writer's bits per pixel; word1 the Flate/LZW
// predictor, word2 EarlyChange, word3 the CCITT record's spare value; ccitt_k, word6
// (DamagedRowsBeforeError) and bytes[0..2] (EndOfLine, EncodedByteAlign, EndOfBlock) the
// CCITT parameters; conformance, intent_flag (colour kind), intent_components, intent_size
// and intent_profile PDF/A; password_option and permissions the two encryption words
// (encrypt, no printing); last_word the convert flag.

constexpr int32_t kWindows1252 = 1252;

ERetcode MapError(int code) {
  if (code == 107)
    return kUSRA;
  if ((static_cast<uint32_t>(code) & 0xF0000000u) != 0 || code == 94)
    return kWERR;
  return kIERR;
}

ERetcode MapAppendError(int code, const ImageDataExchange* data) {
  switch (code) {
    case 107:
      return kUSRA;
    case 145:
      data->SetError("ANEF\nFile is not encrypted");
      return ERetcode("RNEF");
    case 146:
      return ERetcode("FIPN");
    case 149:
      return ERetcode("DPMS");
    default:
      return (static_cast<uint32_t>(code) & 0xF0000000u) != 0 ? kWERR : kBADI;
  }
}

void FreeFilters(PDFSave* o) {
  if (o->strings != nullptr) {
    for (int32_t i = 0; i < o->string_count; ++i)
      std::free(o->strings[i]);
    std::free(static_cast<void*>(o->strings));
  }
  o->strings = nullptr;
  o->string_count = 0;
}

template <typename T>
void AddFilter(PDFSave* o, const T& record) {
  auto* copy = static_cast<T*>(std::malloc(sizeof(T)));
  auto** grown = static_cast<char**>(
      std::realloc(static_cast<void*>(o->strings), sizeof(char*) * size_t(o->string_count + 1)));
  if (copy == nullptr || grown == nullptr) {
    std::free(copy);
    if (grown != nullptr)
      o->strings = grown;
    throw std::bad_alloc();
  }
  *copy = record;
  o->strings = grown;
  o->strings[o->string_count++] = reinterpret_cast<char*>(copy);
}

// The filter records for the options; "UNSF" for an unknown compression.
ERetcode BuildFilters(PDFSave* o) {
  FreeFilters(o);
  switch (o->image_compression) {
    case 0:
      break;
    case 3: {
      pdf::SFilterDescCCITT c;
      c.k = o->ccitt_k;
      c.damaged_rows_before_error = o->word6;
      c.unused = o->word3;
      c.end_of_line = o->bytes[0];
      c.encoded_byte_align = o->bytes[1];
      c.end_of_block = o->bytes[2];
      c.black_is_1 = 1;
      AddFilter(o, c);
      break;
    }
    case 5:
    case 7: {
      pdf::SFilterDescCoding c;
      c.kind = o->image_compression == 5 ? pdf::kFilterFlate : pdf::kFilterLZW;
      c.predictor = o->word1;
      c.early_change = o->word2;
      AddFilter(o, c);
      break;
    }
    default:
      return kUNSF;
  }
  if (o->password_option != 0 || o->permissions != 0)
    AddFilter(o, pdf::SFilterDesc{pdf::kFilterStandard});
  return kRCOK;
}

// The password's 8-bit form: Windows-1252, whose letters are PDFDocEncoding's. Kept local to
// the save and never logged.
bool ConvertPassword(const PDFSave* o, std::string* out) {
  out->clear();
  const int32_t length = static_cast<int32_t>(o->password.GetLength());
  if (length == 0 || o->password_length == 0)
    return true;
  if (o->last_word == 0)
    return false;
  BOOL used = FALSE;
  const auto* wide = reinterpret_cast<LPCWSTR>(o->password.c_str());
  const int n = WideCharToMultiByte(kWindows1252, 0, wide, length, nullptr, 0, nullptr, &used);
  if (n <= 0 || used)
    return false;
  out->assign(static_cast<size_t>(n), '\0');
  return WideCharToMultiByte(kWindows1252, 0, wide, length, out->data(), n, nullptr, &used) == n &&
         !used;
}

void SetIntent(PDFSave* o) {
  o->intent_flag = 1;
  o->intent_components = 3;
  // Only a PDF/A file carries the profile (its output intent); building it needs the colour
  // management library, which a plain write need not load.
  if (o->conformance == 0)
    return;
  const IccProfileBytes profile = BuiltinSrgbProfile();
  o->intent_size = profile.size;
  o->intent_profile = profile.data;
}

struct Library {
  Library() { pdf::PDFInit(); }
  ~Library() { pdf::PDFTerminate(); }
};

// The writer's options from the save options: the pages of `data`, the filter records built
// into o->strings, the output intent and the protection.
pdf::SWriterOptions WriterOptions(const void* name,
                                  int wide,
                                  const ImageDataExchange* data,
                                  const PDFSave* o,
                                  const std::string& password,
                                  pdf::pQuerySegment query,
                                  void* query_context) {
  pdf::SWriterOptions w;
  w.name = name;
  w.wide = wide;
  w.page_count = static_cast<int>(data->pages.Count());
  w.filters = reinterpret_cast<pdf::SFilterDesc**>(o->strings);
  w.filter_count = o->string_count;
  w.bits_per_pixel = o->bit_depth_copy;
  w.pdf_a = o->conformance;
  w.intent_colour = o->intent_flag;
  w.intent_components = o->intent_components;
  w.intent_profile_size = static_cast<int>(o->intent_size);
  w.intent_profile = o->intent_profile;
  w.encrypt = o->password_option;
  w.no_print = o->permissions;
  w.password = password.c_str();
  w.password_length = static_cast<int>(password.size());
  w.query = query;
  w.query_context = query_context;
  w.progress = data->progress;
  w.progress_user = data->progressUser;
  return w;
}

// Adds one page image. Its page box is the record's paper when the pixels are that paper
// rounded to whole pixels at the page's resolution (a page cropped or zoomed is not), else
// exactly the size the pixels give, so that a reader at the same resolution draws as many
// pixels as the picture has.
int AddPage(pdf::TRawFile* writer, int* err, const IDEPage* page, const PDFSave* o) {
  const CoreBitmap& image = page->bitmap.header;
  // A picture whose file gives no resolution (a PCX header of zeros) is laid out at 96 dpi.
  const auto usable = [](float dpi) { return dpi > 0 && std::isfinite(dpi) ? dpi : 96.0f; };
  const float x_dpi = usable(page->xDpi);
  const float y_dpi = usable(page->yDpi);
  const bool paper = o->page_width > 0 && o->page_height > 0 &&
                     std::fabs(double(o->page_width) / 72 * x_dpi - image.width) < 1 &&
                     std::fabs(double(o->page_height) / 72 * y_dpi - image.height) < 1;
  const auto points = [](int32_t pixels, float dpi) {
    return static_cast<float>(double(pixels) / dpi * 72.0);
  };
  return pdf::PDFWriterAddSizedPage(writer, err, &image, page->x, page->y, x_dpi, y_dpi,
                                    paper ? o->page_width : points(image.width, x_dpi),
                                    paper ? o->page_height : points(image.height, y_dpi));
}

ERetcode Append(const void* name,
                int wide,
                ImageDataExchange* data,
                PDFSave* o,
                const std::string& password,
                pdf::pQuerySegment query,
                void* query_context) {
  Library library;
  int err = 0, next = 0, pages = 0, generation = 0;
  char msg[520] = {};
  pdf::TPDFDoc* source = pdf::PDFOpenDocumentForUpdate(
      name, wide, &err, msg, query, query_context, data->progress, data->progressUser, &next,
      &pages, &generation, o->conformance, o->password_option, o->permissions, password.c_str(),
      static_cast<int>(password.size()));
  if (source == nullptr) {
    const ERetcode r = MapAppendError(err, data);
    if (err != 145)
      data->SetError(msg);
    return r;
  }
  pdf::TRawFile* writer = pdf::PDFCreateUpdateWriter(
      WriterOptions(name, wide, data, o, password, query, query_context), &err);
  bool ok = writer != nullptr;
  for (uint32_t i = 0; ok && i < data->pages.Count(); ++i) {
    IDEPage* page = data->pages.At(i);
    ok = AddPage(writer, &err, page, o) != 0;
  }
  pdf::TPDFDoc* update =
      ok ? pdf::PDFWriterBuildUpdateDocument(source, writer, next, pages, generation, &err)
         : nullptr;
  ok = update != nullptr && pdf::PDFSaveIncrementalUpdate(source, update, &err, msg) != 0;
  if (!ok && msg[0] != 0)
    data->SetError(msg);
  pdf::PDFFreeWriter(writer);
  pdf::PDFCloseDocument(update);
  pdf::PDFCloseDocument(source);
  if (ok)
    return kRCOK;
  return MapError(err);
}

// Both savers: a new file or memory block, or an update of an existing file.
ERetcode Save(const void* name,
              int wide,
              ImageDataExchange* data,
              PDFSave* o,
              pdf::pQuerySegment query,
              void* query_context) {
  if (data == nullptr)
    return kBADA;
  std::string password;
  if (!ConvertPassword(o, &password))
    return kIERR;
  if (o->password_option == 0 && o->permissions != 0)
    return kBADA;
  // An empty file is the engine's name reservation: it counts as missing.
  if (data->memSize != 0)
    name = nullptr;
  if (o->append != 0 && name != nullptr && ImageDataPathExists(name, data)) {
    ImageDataFile probe;
    bool empty = false;
    if (probe.Open(name, data, "rb") == kRCOK && probe.stream != nullptr)
      empty = probe.stream->GetSize() == 0;
    probe.Close();
    if (!empty)
      return Append(name, wide, data, o, password, query, query_context);
  }
  Library library;
  int err = 0;
  char msg[520] = {};
  pdf::TRawFile* writer = pdf::PDFCreateWriter(
      WriterOptions(name, wide, data, o, password, query, query_context), &err);
  if (writer == nullptr) {
    if (err == 139)
      data->SetError("Not PDFA file: PDF/A-1 allows neither encryption nor LZW");
    return MapError(err);
  }
  bool ok = true;
  for (uint32_t i = 0; i < data->pages.Count(); ++i) {
    IDEPage* page = data->pages.At(i);
    ok = AddPage(writer, &err, page, o) != 0 && ok;
  }
  const uint64_t estimate = pdf::PDFWriterPrepare(writer);
  // A memory target: the library writes into a block of the estimated size, which then goes
  // to the record's memory target.
  std::vector<char> block;
  if (name == nullptr) {
    if (estimate > 0x7FFFFFFFu) {
      pdf::PDFFreeWriter(writer);
      return kIERR;
    }
    block.resize(static_cast<size_t>(estimate));
    pdf::PDFWriterSetOutputBuffer(writer, block.data(), static_cast<unsigned>(estimate));
  }
  pdf::TPDFDoc* doc = ok ? pdf::PDFWriterBuildDocument(writer, &err) : nullptr;
  // A failed build leaves no document: the save fails with the build's error.
  uint64_t size = 0;
  if (doc != nullptr) {
    size = pdf::PDFSaveDocument(doc, &err, msg);
    ok = err == 0 && size != 0;
  } else {
    ok = false;
  }
  if (msg[0] != 0)
    data->SetError(msg);
  pdf::PDFFreeWriter(writer);
  pdf::PDFCloseDocument(doc);
  if (name == nullptr && ok) {
    data->memInitialSize = static_cast<uint32_t>(size);
    ImageDataFile memory;
    const ERetcode opened = memory.Open(nullptr, data, "wb");
    if (opened != kRCOK)
      return opened;
    if (memory.stream == nullptr || memory.stream->Write(block.data(), 1, size) != size)
      return kWERR;
    memory.Close();
  }
  if (ok)
    return kRCOK;
  return MapError(err);
}

}  // namespace

bool PDFPixmapRowSource(int reset, char** data, unsigned* length, void* context) {
  if (reset != 0)
    return true;
  auto* c = static_cast<PDFRowContext*>(context);
  if (c->rows == nullptr || c->rows->Read(c->buffer, c->length, 1) != 1)
    return false;
  if (c->converted != nullptr) {
    CoreBitmap row;
    row.pixels = reinterpret_cast<uint8_t*>(c->buffer);
    row.width = c->width;
    row.height = 1;
    row.bytes_per_line = static_cast<int32_t>(c->length);
    row.format = c->format;
    if (!pdf::ConvertImageBand(row, FormatValue(EFormat::kRgb24), 0, 1, c->converted))
      return false;
    *data = reinterpret_cast<char*>(c->converted);
    *length = c->converted_length;
    return true;
  }
  if (c->format == EFormat::kRgb24) {
    // The rows arrive blue first; PDF wants red first.
    auto* p = reinterpret_cast<unsigned char*>(c->buffer);
    const unsigned char* end = p + size_t{c->length / 3} * 3;
    for (; p != end; p += 3) {
      const unsigned char b = p[0];
      p[0] = p[2];
      p[2] = b;
    }
  }
  *data = c->buffer;
  *length = c->length;
  return true;
}

namespace {

// The caller's progress callback seen through the document: a false answer stops the page's
// drawing and is remembered, so that the load answers "USRA".
struct SLoadProgress {
  ImageDataExchange* data = nullptr;
  bool cancelled = false;
};

bool ForwardProgress(ProgressInfo* info) {
  auto* p = static_cast<SLoadProgress*>(info->user_data);
  if (p == nullptr || p->data == nullptr || p->data->progress == nullptr)
    return true;
  info->user_data = p->data->progressUser;
  const bool go_on = p->data->progress(info);
  info->user_data = p;
  if (!go_on)
    p->cancelled = true;
  return go_on;
}

// The library's state for one call on this thread.
struct SLibraryScope {
  SLibraryScope() { pdf::PDFInit(); }
  ~SLibraryScope() { pdf::PDFTerminate(); }
  SLibraryScope(const SLibraryScope&) = delete;
  SLibraryScope& operator=(const SLibraryScope&) = delete;
};

// A UTF-16 password to the 8-bit text the library takes; false when a character has no
// Windows-1252 form.
bool NarrowPassword(const char16_t* wide, size_t length, std::string* out) {
  out->clear();
  if (length == 0)
    return true;
  BOOL used = FALSE;
  const auto* w = reinterpret_cast<LPCWSTR>(wide);
  const int n =
      WideCharToMultiByte(kWindows1252, 0, w, static_cast<int>(length), nullptr, 0, nullptr, &used);
  if (n <= 0 || used)
    return false;
  out->assign(static_cast<size_t>(n), '\0');
  return WideCharToMultiByte(kWindows1252, 0, w, static_cast<int>(length), out->data(), n, nullptr,
                             &used) == n &&
         !used;
}

void ReleasePageBitmap(MemoryBitmap* bitmap, void* user) {
  if (user != nullptr)
    DeleteObject(static_cast<HGDIOBJ>(user));
  bitmap->header.pixels = nullptr;
}

// Opens the document from the image data's memory block or the UTF-16 path; 0 or the
// library's error number.
pdf::TPDFDoc* OpenDocument(const void* path,
                           ImageDataExchange* data,
                           ProgressInfo* progress,
                           bool count_only,
                           const std::string& password,
                           int* pages,
                           unsigned* err,
                           float* width,
                           float* height,
                           char msg[520]) {
  if (data->memSize != 0)
    return pdf::PDFOpenDocument(
        data->memData, data->memSize, 0, pages, err, msg, progress, 1, count_only ? 1 : 0, width,
        height, password.empty() ? nullptr : password.data(), static_cast<int>(password.size()));
  // The library opens UTF-16 names: an 8-bit path is the file name's bytes.
  std::u16string wide;
  if (data->widePath == 0) {
    wide = win::WidePath(static_cast<const char*>(path));
    path = wide.c_str();
  }
  return pdf::PDFOpenDocument(path, 0, 0, pages, err, msg, progress, 0, count_only ? 1 : 0, width,
                              height, password.empty() ? nullptr : password.data(),
                              static_cast<int>(password.size()));
}

ERetcode MapOpenError(unsigned err) {
  if (err == 144)
    return kIPSW;
  if (err == 147 || (err & 0xF0000000u) != 0)
    return (err & 0xF0000000u) != 0 ? kWERR : kIERR;
  return err == 107 ? kUSRA : kIERR;
}

ERetcode RenderPages(const void* path, ImageDataExchange* data, ImageLoad* load, bool thumbnail) {
  if (data == nullptr)
    return kBADA;
  if (data->memSize == 0 && (data->stream != nullptr || path == nullptr))
    return kIERR;  // a caller's stream is no source the library reads
  float x_dpi = 96, y_dpi = 96;
  if (!thumbnail && load != nullptr) {
    if (load->renderXDpi > 0)
      x_dpi = load->renderXDpi;
    if (load->renderYDpi > 0)
      y_dpi = load->renderYDpi;
  }
  std::string password;
  const auto* pdf_options = dynamic_cast<const PDFLoad*>(load);
  if (const auto* options = pdf_options) {
    const size_t chars = std::min<size_t>(options->passwordLength / 2, 66);
    if (!NarrowPassword(options->password, chars, &password))
      return kIPSW;
  }
  SLibraryScope scope;
  int pages = 0;
  unsigned open_err = 0;
  // The document reports page loading and drawing through the caller's callback, seen
  // through ForwardProgress so that a cancellation is noticed.
  SLoadProgress progress{data, false};
  ProgressInfo record(0, &progress, "loading...", nullptr);
  record.reserved = data->progress != nullptr ? reinterpret_cast<uintptr_t>(&ForwardProgress) : 0;
  char open_msg[520] = {};
  pdf::TPDFDoc* doc = OpenDocument(path, data, &record, false, password, &pages, &open_err, nullptr,
                                   nullptr, open_msg);
  const PDFLoad::OpenedFn opened =
      !thumbnail && pdf_options != nullptr ? pdf_options->opened : nullptr;
  if (opened != nullptr) {
    const ERetcode told =
        opened(pdf_options->pageDoneUser, doc != nullptr, doc != nullptr ? pages : 0,
               doc != nullptr ? 0 : open_err, open_msg);
    if (doc != nullptr && told != kRCOK) {
      pdf::PDFCloseDocument(doc);
      return told;
    }
  }
  if (doc == nullptr) {
    data->SetError(open_msg[0] != 0 ? (std::string("Preload failed: ") + open_msg).c_str()
                                    : "Preload failed");
    return MapOpenError(open_err);
  }
  // Pages from 1: firstPage + 1 .. firstPage + pageCount; -1 takes the pages that remain.
  int64_t first = 1, last = 1;
  if (!thumbnail && load != nullptr) {
    if (load->pageCount == -1)
      load->pageCount =
          static_cast<int32_t>(std::max<int64_t>(0, int64_t(pages) - load->firstPage));
    first = int64_t(load->firstPage) + 1;
    last = int64_t(load->firstPage) + load->pageCount;
  }
  ERetcode result = kRCOK;
  int last_err = 0;
  // What went wrong: the last page that failed, else the last drawn with operators skipped.
  std::string failure, warning;
  int failed_page = 0, warned_page = 0;  // the last page that failed, that was drawn with errors
  auto failed = [&](int number, int err, const std::string& why) {
    last_err = err;
    failure = "page " + std::to_string(number) + ": " + why;
    failed_page = number;
  };
  // The caller's page callback, told of each page once it is done with: the page's own result.
  const PDFLoad::PageDoneFn page_done =
      !thumbnail && pdf_options != nullptr ? pdf_options->pageDone : nullptr;
  auto tell = [&](int number) -> ERetcode {
    if (number == failed_page)
      return page_done(pdf_options->pageDoneUser, static_cast<uint32_t>(number),
                       last_err == 128 ? kOMEM : kIERR, failure.c_str());
    return page_done(pdf_options->pageDoneUser, static_cast<uint32_t>(number), kRCOK,
                     number == warned_page ? warning.c_str() : "");
  };
  int untold = 0;  // the page tried last, when the callback has not been told of it
  for (int64_t page = first; page <= last; ++page) {
    if (page > INT32_MAX) {
      failed(INT32_MAX, 33, "beyond the pages a document may have");
      break;
    }
    if (untold != 0) {
      result = tell(untold);
      untold = 0;
      if (result != kRCOK)
        break;
    }
    const int number = static_cast<int>(page);
    if (page_done != nullptr)
      untold = number;
    int err = 0;
    char msg[520] = {};
    if (!pdf::PDFLoadPage(doc, number, &err, msg, thumbnail ? 1 : 0, 0)) {
      if (err == 107) {
        result = kUSRA;
        break;
      }
      failed(number, err != 0 ? err : -1,
             msg[0] != 0 ? std::string(msg) : "the page cannot be loaded");
      continue;
    }
    int media[4] = {}, crop[4] = {};
    const int boxes = pdf::PDFGetPageBoxes(doc, number, media, crop, thumbnail ? 1 : 0);
    if (boxes != 0) {
      failed(number, boxes, "its boxes cannot be read (error " + std::to_string(boxes) + ")");
      pdf::PDFUnloadPage(doc, number, &err, msg);
      continue;
    }
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    ReleaseDC(nullptr, screen);
    void* bits = nullptr;
    int bits_size = 0;
    int size[2] = {};
    int rendered = 0;
    const int ret = pdf::PDFRenderPage(doc, number, dc, thumbnail ? 1 : 0, nullptr, &bits,
                                       &bits_size, size, data, x_dpi, y_dpi, &rendered);
    HGDIOBJ bitmap = bits != nullptr ? GetCurrentObject(dc, OBJ_BITMAP) : nullptr;
    DeleteDC(dc);
    if (ret != -2) {
      failed(number, ret, "the page cannot be drawn (error " + std::to_string(ret) + ")");
      if (bitmap != nullptr)
        DeleteObject(bitmap);
    } else if ((uint32_t(rendered) == pdf::kRenderOk ||
                uint32_t(rendered) == pdf::kRenderPageErrors) &&
               bits != nullptr) {
      data->pages.Push(new IDEPage(size[0], size[1], static_cast<uint8_t*>(bits), nullptr,
                                   EFormat::kRgb24, x_dpi, y_dpi, true, &ReleasePageBitmap,
                                   bitmap));
      // Failing operators were skipped and the rest drawn, or damaged data drawn as far as
      // they go: the page stays, the caller is told.
      if (uint32_t(rendered) == pdf::kRenderPageErrors && doc->interpreter() != nullptr) {
        const uint32_t errors = doc->interpreter()->page_errors();
        warning = "page " + std::to_string(number) +
                  (errors != 0 ? " drawn with " + std::to_string(errors) +
                                     " error(s), the failing operators skipped: "
                               : " drawn from damaged data: ") +
                  doc->render_message();
        warned_page = number;
      }
    } else {
      // The page failed alone: the others still render.
      const bool no_memory = ERetcode::FromValue(rendered) == kOMEM;
      std::string why = doc->render_message();
      if (why.empty())
        why = no_memory ? "out of memory" : "the page cannot be drawn";
      if (uint32_t(rendered) == pdf::kRenderOverBudget)
        why += " (PdfPageBudget)";
      failed(number, no_memory ? 128 : -1, why);
      if (bitmap != nullptr)
        DeleteObject(bitmap);
    }
    pdf::PDFUnloadPage(doc, number, &err, msg);
    if (progress.cancelled) {
      result = kUSRA;
      break;
    }
  }
  if (untold != 0 && result == kRCOK)
    result = tell(untold);
  if (!failure.empty() || !warning.empty())
    data->SetError((failure.empty() ? warning : failure).c_str());
  pdf::PDFCloseDocument(doc);
  if (result != kRCOK)
    return result;
  if (last_err == 128)
    return kOMEM;
  return last_err != 0 ? kIERR : kRCOK;
}

}  // namespace

ERetcode LoadPDFImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode { return RenderPages(path, data, load, false); });
}

ERetcode LoadPDFImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad*) {
  return GuardExport([&]() -> ERetcode { return RenderPages(path, data, nullptr, true); });
}

ERetcode GetPDFFileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  return GuardExport([&]() -> ERetcode {
    auto* info = new PDFInfo();
    *out = info;
    info->word = 1;
    if (data == nullptr)
      return kBADA;
    {
      // The file's size (all 64 bits) and time.
      ImageDataExchange probe;
      probe.memData = data->memData;
      probe.memSize = data->memSize;
      probe.widePath = data->widePath;
      ImageDataFile file;
      if (file.Open(path, &probe, "rb") == kRCOK) {
        info->fileSize = file.stream->GetSize();
        info->fileTime = static_cast<uint64_t>(file.stream->GetTime());
      }
    }
    std::string password;
    if (!NarrowPassword(info->password, std::min<size_t>(info->passwordLength, 66), &password))
      return kIPSW;
    SLibraryScope scope;
    int pages = 0;
    unsigned err = 0;
    float width = 0, height = 0;
    char msg[520] = {};
    pdf::TPDFDoc* doc =
        OpenDocument(path, data, nullptr, true, password, &pages, &err, &width, &height, msg);
    info->SetDescription("Portable Document Format");
    if (doc == nullptr) {
      info->pageCount = 0;
      if (msg[0] != 0)
        data->SetError(msg);
      return kIERR;
    }
    // The first page's size in inches, from its box in points.
    info->pageWidth = width / 72.0f;
    info->pageHeight = height / 72.0f;
    info->pageCount = pages > 0 ? static_cast<uint32_t>(pages) : 0;
    pdf::PDFCloseDocument(doc);
    for (uint32_t i = 0; i < info->pageCount; ++i) {
      auto* page = new ImageInfo::PageInfo();
      page->index = i;
      info->pages.Push(page);
    }
    return info->pageCount > 0 ? kRCOK : kIERR;
  });
}

ERetcode LoadPDFPixmapData(PixmapLoadContext*) {
  return kUNSF;
}

ERetcode SavePDFImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode {
    auto* o = dynamic_cast<PDFSave*>(save);
    if (data == nullptr || o == nullptr)
      return kBADA;
    o->bit_depth_copy = o->bit_depth;
    if (o->image_compression == 3)
      o->bit_depth = o->bit_depth_copy = 1;
    SetIntent(o);
    const ERetcode built = BuildFilters(o);
    if (built != kRCOK)
      return built;
    // Every page takes the output's depth: deeper pages get their colours reduced, shallower
    // ones (a 1- or 4-bit page of an 8- or 24-bit output) are widened.
    const int bits = o->bit_depth_copy;
    const EFormat target = bits == 1   ? EFormat::kIndexed1
                           : bits == 4 ? EFormat::kIndexed4
                           : bits == 8 ? EFormat::kIndexed8
                                       : EFormat::kRgb24;
    for (uint32_t i = 0; i < data->pages.Count(); ++i) {
      IDEPage* page = data->pages.At(i);
      MemoryBitmap& b = page->bitmap;
      const uint32_t page_bits = BitsPerPixel(b.header.format);
      if (bits <= 8 && b.IsDeeperThan(target)) {
        if (Quantize(b, 1 << bits, nullptr, false, true, 1) < 0)
          return kIERR;
      } else if (page_bits < static_cast<uint32_t>(bits)) {
        TSL_RETURN_IF_ERROR(ConvertTo(b, target, true, page->xDpi, page->yDpi, Color64{}, false));
      }
    }
    return Save(path, data->widePath, data, o, nullptr, nullptr);
  });
}

ERetcode SavePDFPixmapData(PixmapSaveContext* c) {
  return GuardExport([&]() -> ERetcode {
    auto* o = dynamic_cast<PDFSave*>(c->save);
    if (o == nullptr)
      return kBADA;
    if (o->password_length == 0)
      o->password_option = o->permissions = 0;
    if (c->outputName.GetLength() == 0)
      return kIERR;
    o->bit_depth_copy = o->bit_depth;
    if (o->image_compression == 3 && o->bit_depth != 1)
      return kBADA;
    // The spooled rows must have the depth the writer is told, or the file would be garbage;
    // deeper rows (alpha, 16-bit channels) of a 24-bit page are converted row by row.
    const uint32_t row_bits = BitsPerPixel(c->bitmap.format);
    const bool convert = row_bits > 24 && o->bit_depth == 24;
    if (row_bits != static_cast<uint32_t>(o->bit_depth) && !(row_bits == 24 && o->bit_depth > 24) &&
        !convert)
      return kBADA;
    SetIntent(o);
    ImageDataExchange record;
    gen::basic_string<char> error;
    record.errorText = &error;
    record.progress = c->progress;
    record.progressUser = c->progressUser;
    record.widePath = 1;
    record.pages.Push(new IDEPage(c->bitmap, c->xDpi, c->yDpi, nullptr, nullptr));
    const ERetcode built = BuildFilters(o);
    if (built != kRCOK)
      return built;
    std::vector<char> buffer(static_cast<size_t>(c->bitmap.GetRowBytes()));
    PDFRowContext rows{c->bitmap.format, c->rows, buffer.data(),
                       static_cast<unsigned>(buffer.size())};
    std::vector<uint8_t> converted;
    if (convert) {
      converted.resize(size_t{3} * static_cast<uint32_t>(c->bitmap.width));
      rows.width = c->bitmap.width;
      rows.converted = converted.data();
      rows.converted_length = static_cast<unsigned>(converted.size());
    }
    std::u16string name(c->outputName.c_str(), c->outputName.GetLength());
    const ERetcode result = Save(name.c_str(), 1, &record, o, &PDFPixmapRowSource, &rows);
    if (c->errorText != nullptr && error.GetLength() != 0)
      c->errorText->Assign(error.c_str());
    return result;
  });
}

}  // namespace glib
