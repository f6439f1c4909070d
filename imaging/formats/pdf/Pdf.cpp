// The PDF image front end: options to filter records, the save and append call orders of the
// PDF library, and the mapping of its errors to result codes.
#include "imaging/formats/pdf/Pdf.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/color/IccTransform.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/registry/PixmapContext.h"
#include "pdf/core/api/PdfLibrary.h"
#include "platform/win/CodePage.h"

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
  const IccProfileBytes profile = BuiltinSrgbProfile();
  o->intent_flag = 1;
  o->intent_components = 3;
  o->intent_size = profile.size;
  o->intent_profile = profile.data;
}

struct Library {
  Library() { pdf::PDFInit(); }
  ~Library() { pdf::PDFTerminate(); }
};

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
  auto** filters = reinterpret_cast<pdf::SFilterDesc**>(o->strings);
  pdf::TRawFile* writer = pdf::PDFCreateUpdateWriter(
      name, wide, static_cast<int>(data->pages.Count()), nullptr, nullptr, filters, o->string_count,
      o->bit_depth_copy, o->conformance, o->intent_flag, o->intent_components,
      static_cast<int>(o->intent_size), o->intent_profile, o->password_option, o->permissions,
      password.c_str(), static_cast<int>(password.size()), query, query_context, data->progress,
      data->progressUser, &err);
  bool ok = writer != nullptr;
  for (uint32_t i = 0; ok && i < data->pages.Count(); ++i) {
    IDEPage* page = data->pages.At(i);
    ok = pdf::PDFWriterAddPage(writer, &err, &page->bitmap.header, page->x, page->y, page->xDpi,
                               page->yDpi) != 0;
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
  return err == 107 ? kUSRA : kIERR;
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
  auto** filters = reinterpret_cast<pdf::SFilterDesc**>(o->strings);
  pdf::TRawFile* writer = pdf::PDFCreateWriter(
      name, wide, static_cast<int>(data->pages.Count()), nullptr, nullptr, filters, o->string_count,
      o->bit_depth_copy, o->conformance, o->intent_flag, o->intent_components,
      static_cast<int>(o->intent_size), o->intent_profile, o->password_option, o->permissions,
      password.c_str(), static_cast<int>(password.size()), query, query_context, data->progress,
      data->progressUser, &err);
  if (writer == nullptr) {
    if (err == 139)
      data->SetError("Not PDFA file: PDF/A-1 allows neither encryption nor LZW");
    return MapError(err);
  }
  bool ok = true;
  for (uint32_t i = 0; i < data->pages.Count(); ++i) {
    IDEPage* page = data->pages.At(i);
    ok = pdf::PDFWriterAddPage(writer, &err, &page->bitmap.header, page->x, page->y, page->xDpi,
                               page->yDpi) != 0 &&
         ok;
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
  return err == 107 ? kUSRA : kIERR;
}

}  // namespace

bool PDFPixmapRowSource(int reset, char** data, unsigned* length, void* context) {
  if (reset != 0)
    return true;
  auto* c = static_cast<PDFRowContext*>(context);
  if (c->rows == nullptr || c->rows->Read(c->buffer, c->length, 1) != 1)
    return false;
  if (c->format == EFormat::kRgb24) {
    // The rows arrive blue first; PDF wants red first.
    auto* p = reinterpret_cast<unsigned char*>(c->buffer);
    const unsigned char* end = p + (c->length / 3) * 3;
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

ERetcode LoadPDFImageData(const void*, ImageDataExchange*, ImageLoad*) {
  return kUNSF;
}

ERetcode LoadPDFImageThumbnail(const void*, ImageDataExchange*, ImageLoad*) {
  return kUNSF;
}

ERetcode GetPDFFileInfo(const void*, ImageDataExchange*, ImageInfo**) {
  return kUNSF;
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
    // Pages deeper than the output get their colours reduced first.
    const int bits = o->bit_depth_copy;
    if (bits <= 8)
      for (uint32_t i = 0; i < data->pages.Count(); ++i) {
        MemoryBitmap& b = data->pages.At(i)->bitmap;
        const EFormat target = bits == 1   ? EFormat::kIndexed1
                               : bits == 4 ? EFormat::kIndexed4
                                           : EFormat::kIndexed8;
        if (b.IsDeeperThan(target) && Quantize(b, 1 << bits, nullptr, false, true, 1) < 0)
          return kIERR;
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
    // The spooled rows must have the depth the writer is told, or the file would be garbage.
    const uint32_t row_bits = BitsPerPixel(c->bitmap.format);
    if (row_bits != static_cast<uint32_t>(o->bit_depth) && !(row_bits == 24 && o->bit_depth > 24))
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
    std::u16string name(c->outputName.c_str(), c->outputName.GetLength());
    const ERetcode result = Save(name.c_str(), 1, &record, o, &PDFPixmapRowSource, &rows);
    if (c->errorText != nullptr && error.GetLength() != 0)
      c->errorText->Assign(error.c_str());
    return result;
  });
}

}  // namespace glib
