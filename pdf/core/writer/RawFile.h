// The writer front end: the target, the save options, the stream filters of page images and
// one page per page image, collected before the output document is built.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Progress.h"
#include "pdf/core/geometry/Rect.h"
#include "pdf/core/runtime/Memory.h"

namespace glib {
struct CoreBitmap;
}

namespace pdf {

class TFilterList;
class TPDFDoc;

enum FilterKind : int32_t {
  kFilterASCIIHex = 1,
  kFilterASCII85 = 2,
  kFilterCCITTFax = 3,
  kFilterDCT = 4,
  kFilterFlate = 5,
  kFilterUnsupported = 6,
  kFilterLZW = 7,
  kFilterRunLength = 8,
  kFilterStandard = 9,
};

// A filter description; the record of its kind follows the kind word.
struct SFilterDesc {
  int32_t kind;
};
struct SFilterDescCCITT {
  int32_t kind = kFilterCCITTFax;
  int32_t k = -1;
  int32_t columns = 0;
  int32_t rows = 0;
  int32_t damaged_rows_before_error = 0;
  int32_t unused = 0;
  uint8_t end_of_line = 0;
  uint8_t encoded_byte_align = 0;
  uint8_t end_of_block = 1;
  uint8_t black_is_1 = 1;
};
struct SFilterDescDCT {
  int32_t kind = kFilterDCT;
  int32_t color_transform = 0;
};
// Flate (5) and LZW (7).
struct SFilterDescCoding {
  int32_t kind = kFilterFlate;
  int32_t predictor = 1;
  int32_t colors = 0;
  int32_t bits_per_component = 0;
  int32_t columns = 0;
  int32_t early_change = 1;
};

// Asks for the next row of a spooled page image; reset non-zero starts over.
using pQuerySegment = bool (*)(int reset, char** data, unsigned* length, void* context);

// What a page-image writer is made with: the output (a file; a caller buffer when name is
// null), the default page boxes, the filters, the bits per pixel, PDF/A with its output intent,
// encryption, and the row and progress callbacks.
struct SWriterOptions {
  const void* name = nullptr;
  int wide = 0;  // name is UTF-16
  int page_count = 0;
  const SPDFRect* media_box = nullptr;
  const SPDFRect* crop_box = nullptr;
  SFilterDesc** filters = nullptr;
  int filter_count = 0;
  int bits_per_pixel = 0;
  int pdf_a = 0;
  int intent_colour = 0;
  int intent_components = 0;
  int intent_profile_size = 0;
  const void* intent_profile = nullptr;
  int encrypt = 0;
  int no_print = 0;
  const char* password = nullptr;
  int password_length = 0;
  pQuerySegment query = nullptr;
  void* query_context = nullptr;
  glib::ProgressCallback progress = nullptr;
  void* progress_user = nullptr;
};

struct SRawImage {
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  int32_t width = 0;
  int32_t height = 0;
  uint64_t raw_size = 0;
  uint64_t estimate = 0;
  TFilterList* filters = nullptr;
  uint32_t source_format = 0x3FFF0000;
  uint32_t dest_format = 0x3FFF0000;
  const glib::CoreBitmap* bitmap = nullptr;

  // Sets the destination format from the output bits per pixel (error 62 for 2, 3, 5-7,
  // 9-23 and below 1).
  void GetColorSpaceDst(int bits_per_pixel);
  uint64_t Estimate(const TFilterList* list);
};

class TRawFile;

struct SRawPage {
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  // A page showing `image` at x, y (points; -1 counts as 0) at the resolutions (dpi).
  SRawPage(const glib::CoreBitmap* image,
           TRawFile* writer,
           float x,
           float y,
           float x_resolution,
           float y_resolution);
  ~SRawPage();
  SRawPage(const SRawPage&) = delete;
  // Makes the page box `width` x `height` points from its lower left corner, for a caller
  // that knows the paper the pixels were rounded from. The image then keeps its own size at
  // its resolution, hung from the box's top left corner, so that each pixel lies where it
  // was printed rather than stretched by the rounding.
  void SetSize(float width, float height);
  SRawPage& operator=(const SRawPage&) = delete;

  uint64_t Estimate(const TFilterList* list);

  SPDFRect media_box;
  SPDFRect crop_box;
  SRawImage* image = nullptr;  // the page's one item
  TRawFile* owner;
  uint64_t estimate = 0;
  float x_resolution, y_resolution;
  int32_t colour_kind;
  // The image's size in points when SetSize gave the box; 0 when it fills the box.
  float image_width = 0, image_height = 0;
};

class TRawFile {
 public:
  static void* operator new(size_t size) { return PDFAlloc(size); }
  static void operator delete(void* block) { PDFFree(block); }
  explicit TRawFile(const SWriterOptions& options);
  ~TRawFile();
  TRawFile(const TRawFile&) = delete;
  TRawFile& operator=(const TRawFile&) = delete;

  // Second phase: the output document and the filter list.
  void CreateOutput(bool update, glib::ProgressCallback progress, void* progress_user);
  void FCreateFiltersLst(SFilterDesc** filters, int count);
  void AddPage(SRawPage* page);
  void AssignFilters();
  uint64_t EstimateSize();
  void SetOutputBuffer(char* buffer, uint32_t size);

  // Options.
  uint8_t* name = nullptr;
  uint32_t name_length = 0;
  int wide = 0;
  char* output_buffer = nullptr;
  uint32_t output_size = 0;
  uint64_t estimate = 0;
  int bits_per_pixel;
  SRawPage** pages = nullptr;
  int page_count = 0;
  int page_capacity = 0;
  SFilterDesc** descriptions;
  int description_count;
  TFilterList* filter_list = nullptr;
  pQuerySegment query;
  void* query_context;
  SPDFRect default_media;
  SPDFRect default_crop;
  TPDFDoc* output = nullptr;
  bool pdf_a;
  int32_t intent_colour;
  int32_t intent_components;
  uint32_t intent_profile_size;
  const void* intent_profile;
  bool encrypt;
  bool no_print;
  const char* password;
  int password_length;
  bool update = false;
};

}  // namespace pdf
