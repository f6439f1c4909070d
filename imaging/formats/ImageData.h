// The records of the exported image functions: glib::ImageDataExchange (a caller's list of
// in-memory pages), glib::IDEPage, the load options glib::ImageLoad and their per-format
// subclasses, the file-information records glib::ImageInfo, the opened source or target
// glib::ImageDataFile, and the helpers every format's exports share (adding a page with
// downscaling, the unsupported-target message, the exception guard of an export).
#pragma once

#include <cstdint>
#include <new>

#include "imaging/base/Array.h"
#include "imaging/base/GenError.h"
#include "imaging/base/PixelFormat.h"
#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {

// Loads an image of another format embedded in a file into the same record.
class EmbedLoader {
 public:
  virtual ~EmbedLoader() = default;
  virtual ERetcode LoadEmbedded(const uint8_t* data,
                                uint32_t size,
                                uint32_t format_id,
                                int32_t reserved) = 0;
};

// One page: an in-memory bitmap that never owns its pixels, with page text and position.
class IDEPage {
 public:
  // palette may be null; its alpha bytes are forced to 255.
  IDEPage(int32_t width,
          int32_t height,
          uint8_t* pixels,
          const uint32_t* palette,
          EFormat format,
          float x_dpi,
          float y_dpi,
          bool dword_aligned);
  IDEPage(int32_t width,
          int32_t height,
          uint8_t* pixels,
          const uint32_t* palette,
          EFormat format,
          float x_dpi,
          float y_dpi,
          bool dword_aligned,
          MemoryBitmap::ReleaseFn release,
          void* release_user);
  IDEPage(const CoreBitmap& header,
          float x_dpi,
          float y_dpi,
          MemoryBitmap::ReleaseFn release,
          void* release_user);
  IDEPage(const IDEPage&) = delete;
  IDEPage& operator=(const IDEPage&) = delete;
  virtual ~IDEPage() = default;

  MemoryBitmap bitmap;
  gen::basic_string<char> comment;
  gen::array<uint8_t> appData{64, 32};
  gen::array<uint8_t> extraData{64, 32};
  uint8_t transparent[3] = {0, 0, 0};
  uint32_t extraWords[4] = {0, 0, 0, 0};
  uint32_t frameTag = 0x6E6F726D;  // "norm"
  uint8_t frameFlags[3] = {0, 1, 1};
  int32_t colorIndex = -1;
  int32_t x = 0;
  int32_t y = 0;
  int32_t delay = 10;
  float xDpi = 96.0f;
  float yDpi = 96.0f;
};

// Load options. Formats with options of their own derive from it.
class ImageLoad {
 public:
  virtual ~ImageLoad() = default;
  // 0 none, 1 embedded profile, 2 the caller's profile, 3 as 1 but not for RGB profiles.
  uint32_t profileMode = 0;
  int32_t rawWhiteBalance = 0;
  int32_t rawDemosaic = 0;
  const uint8_t* profileData = nullptr;
  uint32_t profileSize = 0;
  uint32_t firstPage = 0;
  // -1: every page from firstPage.
  int32_t pageCount = -1;
  int32_t damagePosition = 0;
  // Downscaling of added pages: both sides must exceed the threshold (maxWidth 0: none).
  int32_t maxWidth = 0;
  int32_t maxHeight = 0;
  int32_t targetWidth = 0;
  int32_t targetHeight = 0;
  float renderXDpi = 0.0f;
  float renderYDpi = 0.0f;
  uint8_t allDirectories = 0;
  uint8_t keepOrientation = 0;
  // Damaged data fails the load instead of being tolerated.
  uint8_t strict = 0;
  // Out: damaged data was tolerated.
  uint8_t damaged = 0;
};

class BMPLoad : public ImageLoad {
 public:
  // The data starts with the info header (no 14-byte file header).
  uint8_t bare = 0;
};

class PDFLoad : public ImageLoad {
 public:
  // The document's password, UTF-16, and its length in bytes.
  char16_t password[66] = {};
  uint32_t passwordLength = 0;
  // Told of each page of the range once it is tried, in order (null: not told). `page` counts
  // from 1; `rc` is the page's own result (kRCOK: drawn and appended to the data's pages) and
  // `detail` why it failed or which operators were skipped ("" for neither). The callee may
  // take the appended page out of the data, so that a range is drawn in one opening of the
  // document with one page held at a time. A result other than kRCOK ends the load with it.
  using PageDoneFn = ERetcode (*)(void* user, uint32_t page, ERetcode rc, const char* detail);
  PageDoneFn pageDone = nullptr;
  void* pageDoneUser = nullptr;
  // Told once, before any page is drawn, whether the document opened (null: not told), with
  // pageDoneUser: its page count, or the library's error number and message when it did not
  // open. The callee may narrow the range (firstPage, pageCount) before it is read; a result
  // other than kRCOK ends the load with it, no page drawn. Spares a caller that checks the
  // range against the page count an opening of its own.
  using OpenedFn =
      ERetcode (*)(void* user, bool opened, int32_t pages, uint32_t error, const char* message);
  OpenedFn opened = nullptr;
};

class TGALoad : public ImageLoad {
 public:
  // 16-bit pixels are read without alpha.
  uint8_t ignoreAttributeBit = 0;
};

// The caller's record of pages and of where to read or write them.
class ImageDataExchange {
 public:
  using AllocPixelsFn = void* (*)(int32_t width, int32_t height, int32_t bits, int32_t aligned);
  using FreePixelsFn = void (*)(void* pixels);

  ImageDataExchange() = default;
  ImageDataExchange(const ImageDataExchange&) = delete;
  ImageDataExchange& operator=(const ImageDataExchange&) = delete;
  virtual ~ImageDataExchange();

  // Appends the page (taking it) and downscales it as load's thresholds ask.
  void AddPage(IDEPage* page, const ImageLoad* load);
  // Pixels for a page: allocPixels, or zeroed page memory (glib::FreePages) without one.
  uint8_t* AllocPagePixels(int32_t width, int32_t height, int32_t bits, bool aligned);
  void FreePagePixels(void* pixels);
  bool Step(ProgressCounter& counter, uint32_t row) const { return counter.Step(row); }
  void SetError(const char* text) const {
    if (errorText != nullptr) {
      errorText->Assign(text);
    }
  }

  EmbedLoader* embedLoader = nullptr;
  AllocPixelsFn allocPixels = nullptr;
  FreePixelsFn freePixels = nullptr;
  ProgressCallback progress = nullptr;
  void* progressUser = nullptr;
  gen::array_ptr<IDEPage> pages{64, 32};
  gen::basic_string<char>* errorText = nullptr;
  const uint8_t* backgroundColor = nullptr;
  void* memData = nullptr;
  VStream* stream = nullptr;
  // 1 asks for true-colour pages of 8 bits per channel.
  int32_t outputMode = 0;
  uint8_t lzwForbidden = 0;
  uint8_t thumbnailFallback = 0;
  // The path argument is UTF-16 (else an 8-bit string).
  uint8_t widePath = 0;
  uint32_t memSize = 0;
  int32_t thumbWidth = 132;
  int32_t thumbHeight = 100;
  VMemStream::AllocFn memAlloc = nullptr;
  VMemStream::FreeFn memFree = nullptr;
  VMemStream::ReallocFn memRealloc = nullptr;
  uint32_t tiffBase = 0;
  uint32_t memInitialSize = 0;
  uint32_t memGrowStep = 0;
  // Owned; used when the load options are null or of another format.
  ImageLoad* defaultLoad = nullptr;
};

// For a caller that gave no allocator: its loaded pages take their pixels (page memory, or a
// loader's release callback) and free them with themselves, since a loaded page never owns them.
void OwnLoadedPages(ImageDataExchange* data);

// File information.
class ImageInfo {
 public:
  struct PageInfo {
    gen::basic_string<char16_t> name;
    uint32_t index = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
  };
  explicit ImageInfo(uint32_t format_id) : formatId(format_id) {}
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;
  virtual ~ImageInfo();
  // Replaces the description with a heap copy of text.
  void SetDescription(const char* text);

  uint64_t fileSize = 0;
  uint64_t fileTime = 0;
  uint32_t formatId;
  EFormat format = EFormat::kUnknown;
  uint32_t compression = 0;
  char* description = nullptr;
  uint32_t pageCount = 1;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitsPerPixel = 0;
  uint8_t* exifData = nullptr;
  uint32_t exifSize = 0;
  uint8_t* iptcData = nullptr;
  uint32_t iptcSize = 0;
  uint8_t hasProfile = 0;
  uint32_t profileSpace = 0;
  char* profileName = nullptr;
  float xDpi = 0.0f;
  float yDpi = 0.0f;
  float pageWidth = 0.0f;
  float pageHeight = 0.0f;
  gen::array_ptr<PageInfo> pages{64, 32};
  // 1 when the information shows the file damaged (its chain of pages ends early, and the
  // count is of the pages left); the words are in the call's error text.
  uint8_t damaged = 0;
};

class BMPInfo : public ImageInfo {
 public:
  BMPInfo();
  // 1 OS/2 1.x, 2 OS/2 2.x, 3 Windows, 4 version 4, 5 version 5.
  int32_t version = 3;
};

class PDFInfo : public ImageInfo {
 public:
  PDFInfo();
  uint32_t word = 0;
  gen::basic_string<char> texts[7];
  // The password the information call opens the document with, UTF-16, and its length in
  // characters.
  char16_t password[66] = {};
  uint32_t passwordLength = 0;
};

class TGAInfo : public ImageInfo {
 public:
  TGAInfo();
  gen::basic_string<char> comment;
};

class PCXInfo : public ImageInfo {
 public:
  PCXInfo();
};

// The source or target of one exported call.
class ImageDataFile {
 public:
  ImageDataFile() = default;
  ImageDataFile(const ImageDataFile&) = delete;
  ImageDataFile& operator=(const ImageDataFile&) = delete;
  ~ImageDataFile() { Close(); }

  // mode "rb", "wb", "r+b" or "w+b". Answers RCOK, or MISS (reading) / WERR (writing) when the
  // stream is closed and no growing memory target was made.
  ERetcode Open(const void* path, ImageDataExchange* data, const char* mode);
  // Hands a growing memory target to the caller (memData, memSize) and deletes the streams
  // this object opened; the caller's own stream stays open.
  void Close();

  VStream* stream = nullptr;
  VStdioFileStream* ownedFile = nullptr;
  VMemStream* memStream = nullptr;
  ImageDataExchange* data = nullptr;
  bool memOutput = false;
  bool writing = false;
};

// True when the file exists (the path as in ImageDataFile::Open).
bool ImageDataPathExists(const void* path, const ImageDataExchange* data);

// Writes "Unsupported destination pixel type: '...'" into data's errorText; answers UNSF.
ERetcode ReportUnsupportedFormat(EFormat format, const ImageDataExchange* data);

// Scales width x height into the box (box_width, box_height), keeping the aspect ratio; the
// box receives the result (rounded, at least 1). False for an empty size.
bool FitToBox(double* box_width, double* box_height, int32_t width, int32_t height);

// Runs an export's body and turns the containers' exceptions into result codes: exhaustion
// OMEM, anything else IERR. No exception leaves an exported function.
template <typename Body>
ERetcode GuardExport(Body&& body) noexcept {
  try {
    return body();
  } catch (const gen::genlib_out_of_memory&) {
    return kOMEM;
  } catch (const std::bad_alloc&) {
    return kOMEM;
  } catch (...) {
    return kIERR;
  }
}

}  // namespace glib
