// The format registry: one descriptor per image file format (id, signature, extensions, filter
// text and the seven functions that read and write it), recognition of a file or stream by its
// bytes, lookup by id or extension, and the hand-off of pixmap loads and saves to the bound
// functions. glib::FilterManager is the small front object the load and save operations use.
//
// Formats are described by GetFilterInfo (mode 0) and filled in once, on first use. Each
// format module binds its functions with BindFormat at program start; a bind after the first
// fill updates the descriptors too. The registry is safe to use from several threads; the
// descriptors it hands out stay valid until Remove or Load(true) is called, which only
// start-up code does.
#pragma once

#include <cstdint>

#include "imaging/base/Array.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStream.h"
#include "imaging/registry/PixmapContext.h"
#include "imaging/registry/SignaturePattern.h"

namespace glib {

// "RCOK" when the stream holds the format.
using StreamDetectorFn = ERetcode (*)(VStream* stream, uint32_t format_id);
// Second-pass recogniser; "RCOK" when found. skip: the caller asked for no deep scan.
using DeepDetectorFn = ERetcode (*)(VStream* stream, uint32_t format_id, bool skip);

struct FilterFormatDesc {
  FilterFormatDesc() = default;
  FilterFormatDesc(const FilterFormatDesc&) = delete;
  FilterFormatDesc& operator=(const FilterFormatDesc&) = delete;
  ~FilterFormatDesc();

  uint32_t format_id = 0;
  // Leading bytes the pattern must account for; 0: no pattern.
  int32_t signature_length = 0;
  int32_t pattern_length = 0;
  gen::basic_string<char> pattern;
  // Primary extensions, lower case, without dot, separated by line feeds.
  gen::basic_string<char> extensions;
  // "|description|*.ext;*.ext"
  gen::basic_string<char> filter_text;
  gen::array_ptr<gen::basic_string<char>> alias_extensions{64, 32};
  gen::array_ptr<gen::basic_string<char>> alias_filter_texts{64, 32};
  // A file whose extension names this format is taken without a signature.
  uint8_t extension_alone = 0;
  // Library of the functions; always null here (every format is built in).
  void* module = nullptr;
  FormatFunctions functions;
  StreamDetectorFn stream_detector = nullptr;
  DeepDetectorFn deep_detector = nullptr;
  // The pattern, compiled when the descriptor is registered.
  SignaturePattern* compiled = nullptr;
};

// GetFilterInfo mode 0: the registration request.
struct FilterRegisterRequest {
  // Returns a new descriptor (pattern_length -1: the pattern is NUL-terminated).
  FilterFormatDesc* (*register_format)(uint32_t format_id,
                                       int32_t signature_length,
                                       int32_t pattern_length,
                                       const char* pattern,
                                       const char* extensions,
                                       const char* filter_text) = nullptr;
  void (*register_alias)(FilterFormatDesc* desc,
                         const char* extension,
                         const char* filter_text) = nullptr;
  gen::array_ptr<FilterFormatDesc>* list = nullptr;
  // Set to 2049.
  uint32_t version = 0;
};

// GetFilterInfo mode 1: does the options record suit its format, and does the target keep
// alpha.
struct FilterOptionCheck {
  ImageSave* save = nullptr;
  uint8_t keeps_alpha = 0;
  // Cleared only by the PDF check.
  uint8_t second = 1;
};

// Mode 0 registers the built-in formats into request (a FilterRegisterRequest); mode 1 checks
// save options (a FilterOptionCheck: "BADA" for a record of the wrong class, "UNSF" for an
// unknown id); other modes answer RCOK.
ERetcode GetFilterInfo(int32_t mode, void* request);

// Binds a format module's functions to every descriptor of format_id (TIF, JPG, GIF, BMP, PNG,
// PCX, DCX, PDF, TGA). False for another id.
bool BindFormat(uint32_t format_id, const FormatFunctions& functions);
// The functions bound for format_id so far (all null when none).
FormatFunctions BoundFunctions(uint32_t format_id);

// The three letters of a format id (bytes 2, 1, 0), in a buffer of the calling thread.
const char* FormatIdToText(uint32_t format_id);

// The routine that answers "UNSF" for requests no format serves (the GIF thumbnail and the PDF
// pixmap load are bound to it).
ERetcode Unsupported();
ERetcode UnsupportedImageLoad(const char16_t* path, ImageDataExchange* data, ImageLoad* load);
ERetcode UnsupportedPixmapLoad(PixmapLoadContext* context);

// Recognisers.
// Searches the first FF D8 in the next 3072 bytes; positions the stream there when found
// (else restores the position).
bool DetectJPG(VStream* stream);
ERetcode ScanForJPG(VStream* stream, uint32_t format_id, bool skip);
// "%PDF" at any offset below min(size, 1024).
ERetcode ScanForPDF(VStream* stream, uint32_t format_id, bool skip);
// The TGA 2.0 footer "TRUEVISION-XFILE.\0" in the last 18 bytes.
ERetcode DetectTGAFooter(VStream* stream, uint32_t format_id);

class FilterManager {
 public:
  struct ExtItem {
    gen::basic_string<char> extension;
    FilterFormatDesc* desc = nullptr;
  };

  // skip_deep_scan is handed to the deep detectors.
  explicit FilterManager(bool skip_deep_scan = false) : skip_deep_scan_(skip_deep_scan) {}
  FilterManager(const FilterManager&) = delete;
  FilterManager& operator=(const FilterManager&) = delete;
  ~FilterManager() = default;

  // Fills the registry (reset: remove every descriptor first and register again).
  static void Load(bool reset);

  const FilterFormatDesc* FindById(uint32_t format_id);
  // By the path's extension (after the last dot of the file name), lower-cased.
  const FilterFormatDesc* FindByExtension(const char* path);
  // Patterns over bytes (at least 4096 readable), then stream detectors.
  const FilterFormatDesc* FindBySignature(const uint8_t* bytes, VStream* stream);
  // result: "NSUP" once the stream was read (also when a format was found).
  const FilterFormatDesc* FindByStream(VStream* stream, ERetcode* result);
  // result: "MISS" when the file cannot be opened, else "NSUP".
  const FilterFormatDesc* FindByFile(const char16_t* path, ERetcode* result);
  const FilterFormatDesc* FindByFile(const char* path, ERetcode* result);
  // As FindByFile, over the file's bytes in `file` (from its start) and its `name`: patterns,
  // then a format known only by its name's extension, then the deep detectors.
  const FilterFormatDesc* FindByFileStream(VStream* file, const char* name, ERetcode* result);

  ERetcode LoadPixmap(PixmapLoadContext* context);
  ERetcode SavePixmap(PixmapSaveContext* context);

  // Removes the first descriptor of each listed three-letter format; a text beginning with
  // "*" removes every descriptor.
  static void Remove(const char* const* formats, uint32_t count);
  // The number of descriptors (filling the registry first).
  static uint32_t Count();
  static const FilterFormatDesc* At(uint32_t index);

 private:
  const FilterFormatDesc* DeepPass(VStream* stream, uint64_t position);

  bool skip_deep_scan_;
};

}  // namespace glib
