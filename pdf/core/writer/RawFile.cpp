// The writer front end: options, filter list, pages and the size estimate.
#include "pdf/core/writer/RawFile.h"

#include <zlib.h>

#include <cstring>

#include "imaging/spool/CoreBitmap.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/runtime/PdfError.h"

namespace pdf {
namespace {

void AddInt(SDictObj* d, int key, int32_t value) {
  d->AddIntEntry(key, value);
}
void AddBool(SDictObj* d, int key, bool value) {
  d->AddNamedEntry(key, new SBoolObj(value, -1, -1, d->owner));
}

constexpr int kKwK = 126;
constexpr int kKwColumns = 49;
constexpr int kKwRows = 182;
constexpr int kKwDamagedRows = 61;
constexpr int kKwEndOfLine = 82;
constexpr int kKwEncodedByteAlign = 77;
constexpr int kKwBlackIs1 = 22;
constexpr int kKwEndOfBlock = 81;
constexpr int kKwColorTransform = 46;
constexpr int kKwEarlyChange = 75;
constexpr int kKwPredictor = 170;
constexpr int kKwColors = 48;
constexpr int kKwBitsPerComponent = 18;

}  // namespace

void SRawImage::GetColorSpaceDst(int bits_per_pixel) {
  dest_format = DestinationFormat(bits_per_pixel);
  if (dest_format == 0)
    RaisePDFError(62, "SRawImage::GetColorSpaceDst");
}

uint64_t SRawImage::Estimate(const TFilterList* list) {
  const uint64_t bpp = uint64_t(dest_format & 0xFF) * ((dest_format >> 8) & 0xFF);
  const uint64_t row = (uint64_t(width) * bpp + 7) / 8;
  const uint64_t rows = uint64_t(height);
  uint64_t n = rows * row;
  uint32_t count = list != nullptr ? list->Count() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    const SFilterRecord* f = list->At(i);
    SPredictorParms p;
    if ((f->id == kKwFlateDecode || f->id == kKwLZWDecode) && f->parms != nullptr)
      ReadPredictorParms(f->parms, &p);
    // PNG predictors lead every row with a filter byte.
    const uint64_t predicted = n + (p.predictor >= 10 ? rows : 0);
    switch (f->id) {
      case kKwASCII85Decode:
        n = n + (n >> 2);
        break;
      case kKwASCIIHexDecode:
        n = 2 * n;
        break;
      case kKwRunLengthDecode:
        n = n + n / 10;
        break;
      case kKwFlateDecode:
        n = predicted + predicted / 1000 + 64 + (predicted >> 12) + (predicted >> 14) +
            (predicted >> 25) + 13;  // compressBound without its 32-bit argument
        break;
      case kKwLZWDecode:
        n = predicted * 3 / 2 + predicted / 1024 + 16;
        break;
      // Twelve bits per pixel on the worst rows of noise, and room for row ends.
      case kKwCCITTFaxDecode:
        n = uint64_t(width) * rows * 12 / 8 + 4 * rows + 64;
        break;
      default:
        n = n + 327680;
        break;
    }
  }
  n += 20 * uint64_t(count);
  if (dest_format == 0x02010104 || dest_format == 0x02010108)
    n += 1024;
  estimate = n + 500;
  return estimate;
}

SRawPage::SRawPage(const glib::CoreBitmap* bitmap,
                   TRawFile* writer,
                   float x,
                   float y,
                   float x_resolution,
                   float y_resolution)
    : owner(writer), x_resolution(x_resolution), y_resolution(y_resolution) {
  image = new SRawImage();
  try {
    image->width = bitmap->width;
    image->height = bitmap->height;
    image->raw_size = bitmap->GetRowBytes() * uint64_t(bitmap->height > 0 ? bitmap->height : 0);
    image->source_format = glib::FormatValue(bitmap->format);
    image->bitmap = bitmap;
    image->GetColorSpaceDst(writer->bits_per_pixel);
  } catch (...) {
    delete image;
    throw;
  }
  colour_kind = writer->intent_colour;
  if (x_resolution <= 0 || y_resolution <= 0)
    RaisePDFError(62, "SRawPage::SRawPage");
  const float left = x == -1 ? 0.0f : x;
  const float bottom = y == -1 ? 0.0f : y;
  const float w = static_cast<float>((double(bitmap->width) + 0.01) / x_resolution * 72.0);
  const float h = static_cast<float>((double(bitmap->height) + 0.01) / y_resolution * 72.0);
  const float right = left + w;
  const float top = bottom + h;
  media_box.SetOrderedExact(left, bottom, right, top);
  crop_box = media_box;
}

void SRawPage::SetSize(float width, float height) {
  if (!(width > 0) || !(height > 0))
    RaisePDFError(62, "SRawPage::SetSize");
  media_box.SetOrderedExact(media_box.x1, media_box.y1, media_box.x1 + width,
                            media_box.y1 + height);
  crop_box = media_box;
  image_width = static_cast<float>(double(image->width) / x_resolution * 72.0);
  image_height = static_cast<float>(double(image->height) / y_resolution * 72.0);
}

SRawPage::~SRawPage() {
  delete image;
}

uint64_t SRawPage::Estimate(const TFilterList* list) {
  if (estimate == 0)
    estimate = 2000 + 30 + image->Estimate(list);
  return estimate;
}

TRawFile::TRawFile(const SWriterOptions& o)
    : wide(o.wide),
      bits_per_pixel(o.bits_per_pixel),
      descriptions(o.filters),
      description_count(o.filter_count),
      query(o.query),
      query_context(o.query_context),
      pdf_a(o.pdf_a != 0),
      intent_colour(o.intent_colour),
      intent_components(o.intent_components),
      intent_profile_size(o.intent_profile_size > 0 ? uint32_t(o.intent_profile_size) : 0),
      intent_profile(o.intent_profile),
      encrypt(o.encrypt != 0),
      no_print(o.no_print != 0),
      password(o.password),
      password_length(o.password_length) {
  const void* name_in = o.name;
  if (name_in != nullptr) {
    if (wide) {
      const auto* w = static_cast<const char16_t*>(name_in);
      uint32_t n = 0;
      while (w[n] != 0)
        ++n;
      name_length = 2 * n + 2;
    } else {
      name_length = static_cast<uint32_t>(std::strlen(static_cast<const char*>(name_in))) + 1;
    }
    name = static_cast<uint8_t*>(PDFAlloc(name_length));
    std::memcpy(name, name_in, name_length);
  }
  default_media.CopyFrom(o.media_box);
  default_crop.CopyFrom(o.crop_box);
}

TRawFile::~TRawFile() {
  query = nullptr;
  query_context = nullptr;
  delete filter_list;
  for (int i = 0; i < page_count; ++i)
    delete pages[i];
  PDFFree(pages);
  PDFFree(name);
}

void TRawFile::CreateOutput(bool update_in, glib::ProgressCallback progress, void* progress_user) {
  update = update_in;
  output = TPDFDoc::CreateOutput(this);
  output->SetProgress(progress, progress_user);
  FCreateFiltersLst(descriptions, description_count);
}

void TRawFile::FCreateFiltersLst(SFilterDesc** filters, int count) {
  if (output == nullptr)
    return;
  delete filter_list;
  filter_list = new TFilterList();
  TParser* w = output->writer();
  for (int i = 0; i < count; ++i) {
    const SFilterDesc* d = filters[i];
    if (d == nullptr)
      continue;
    int id = -1;
    switch (d->kind) {
      case kFilterASCIIHex:
        id = kKwASCIIHexDecode;
        break;
      case kFilterASCII85:
        id = kKwASCII85Decode;
        break;
      case kFilterCCITTFax:
        id = kKwCCITTFaxDecode;
        break;
      case kFilterDCT:
        id = kKwDCTDecode;
        break;
      case kFilterFlate:
        id = kKwFlateDecode;
        break;
      case kFilterLZW:
        id = kKwLZWDecode;
        break;
      case kFilterRunLength:
        id = kKwRunLengthDecode;
        break;
      case kFilterStandard:
        id = kKwStandard;
        break;
      case kFilterUnsupported:
        RaisePDFError(28, "TRawFile::FCreateFiltersLst");
      default:
        continue;
    }
    SFilterRecord* f = filter_list->Append(id);
    if (d->kind == kFilterCCITTFax) {
      const auto* c = reinterpret_cast<const SFilterDescCCITT*>(d);
      auto* parms = new SDictObj(-1, -1, w);
      f->parms = parms;
      AddInt(parms, kKwK, c->k);
      AddInt(parms, kKwColumns, c->columns);
      if (c->rows != 0)
        AddInt(parms, kKwRows, c->rows);
      if (c->damaged_rows_before_error != 0)
        AddInt(parms, kKwDamagedRows, c->damaged_rows_before_error);
      if (c->end_of_line != 0)
        AddBool(parms, kKwEndOfLine, true);
      if (c->encoded_byte_align != 0)
        AddBool(parms, kKwEncodedByteAlign, true);
      AddBool(parms, kKwBlackIs1, c->black_is_1 != 0);
      if (c->end_of_block == 0)
        AddBool(parms, kKwEndOfBlock, false);
      f->k = c->k;
    } else if (d->kind == kFilterDCT) {
      const auto* c = reinterpret_cast<const SFilterDescDCT*>(d);
      if (c->color_transform != 0) {
        f->parms = new SDictObj(-1, -1, w);
        AddInt(f->parms, kKwColorTransform, c->color_transform);
      }
    } else if (d->kind == kFilterFlate || d->kind == kFilterLZW) {
      const auto* c = reinterpret_cast<const SFilterDescCoding*>(d);
      if (c->early_change != 1 || c->predictor != 1) {
        auto* parms = new SDictObj(-1, -1, w);
        f->parms = parms;
        if (c->early_change != 1 && d->kind == kFilterLZW)
          AddInt(parms, kKwEarlyChange, c->early_change);
        if (c->predictor != 1) {
          AddInt(parms, kKwPredictor, c->predictor);
          // Filled from each image when its stream is coded.
          if (c->colors != 1)
            AddInt(parms, kKwColors, c->colors);
          if (c->bits_per_component != 8)
            AddInt(parms, kKwBitsPerComponent, c->bits_per_component);
          if (c->columns != 1)
            AddInt(parms, kKwColumns, c->columns);
        }
      }
    }
  }
  filter_list->UpdateCcittFlag();
}

void TRawFile::AddPage(SRawPage* page) {
  if (page_count == page_capacity) {
    const int fresh = page_capacity == 0 ? 16 : page_capacity * 2;
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers to the pages.
    auto** grown = static_cast<SRawPage**>(PDFAlloc(sizeof(SRawPage*) * size_t(fresh)));
    if (page_count != 0)
      // NOLINTNEXTLINE(bugprone-sizeof-expression): the table holds pointers to the pages.
      std::memcpy(grown, pages, sizeof(SRawPage*) * size_t(page_count));
    PDFFree(pages);
    pages = grown;
    page_capacity = fresh;
  }
  pages[page_count++] = page;
  intent_colour = page->colour_kind;
}

void TRawFile::AssignFilters() {
  for (int i = 0; i < page_count; ++i)
    pages[i]->image->filters = filter_list;
}

uint64_t TRawFile::EstimateSize() {
  if (estimate == 0) {
    AssignFilters();
    uint64_t total = 1024;
    // PDF/A adds the profile stream, the output intent and the metadata packet.
    if (pdf_a)
      total += intent_profile_size + 4096;
    for (int i = 0; i < page_count; ++i)
      total += pages[i]->Estimate(filter_list);
    estimate = total;
  }
  return estimate;
}

void TRawFile::SetOutputBuffer(char* buffer, uint32_t size) {
  output_buffer = buffer;
  output_size = size;
  if (output != nullptr) {
    output->output_buffer_ = buffer;
    output->output_size_ = size;
  }
}

}  // namespace pdf
