// The chunk side of the PNG decoder: a chunk walker, the information pass of the file
// information export and the image reader that collects the image chunks, inflates the image
// data and decodes its rows (PngRows.cpp).
#pragma once

#include <cstdint>
#include <ctime>

#include "imaging/base/Array.h"
#include "imaging/base/PixelFormat.h"
#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStream.h"
#include "imaging/spool/CoreBitmap.h"

namespace glib {

struct PixmapLoadContext;

inline constexpr uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

constexpr uint32_t PngChunkType(const char (&name)[5]) {
  return (uint32_t(uint8_t(name[0])) << 24) | (uint32_t(uint8_t(name[1])) << 16) |
         (uint32_t(uint8_t(name[2])) << 8) | uint32_t(uint8_t(name[3]));
}

// The 13 bytes of "IHDR".
struct PngHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t bitDepth = 0;
  uint8_t colorType = 0;
  uint8_t compression = 0;
  uint8_t filter = 0;
  uint8_t interlace = 0;
};

// Reads "IHDR"'s record from the stream; false on a short read.
bool ReadPngHeader(VStream* stream, PngHeader* header);

// Walks the chunks of a PNG-family stream and hands each to Run.
class XNGParser {
 public:
  // Switches the stream to big-endian typed reads.
  explicit XNGParser(VStream* stream);
  XNGParser(const XNGParser&) = delete;
  XNGParser& operator=(const XNGParser&) = delete;
  virtual ~XNGParser() = default;

  // Handles the current chunk (the stream stands at its data); false stops the walk.
  virtual bool Run() { return true; }
  // Checks the signature when asked, then calls Run per chunk until Run stops the walk or the
  // stop chunk was handled (true), or the stream ends or cannot be positioned (false).
  bool Walk(const uint8_t* signature, uint32_t stop_type, bool check_signature);
  // Compares the CRC-32 of the current chunk's type and data with the stored one; the stream
  // position is kept.
  bool CheckCrc();

  // Non-zero: samples of 16 bits are reduced to 8 (2 by default).
  int32_t reduceTo8Bit = 2;
  uint8_t strict = 0;
  uint8_t damaged = 0;
  // With damaged set: the bytes of stored rows (filter bytes included) that inflated, of
  // those the picture needs.
  uint64_t rowBytesHeld = 0;
  uint64_t rowBytesNeeded = 0;
  // With damaged set: the picture shrank to the rows held instead of blank rows completing it,
  // rowsOut of them (for interlaced rows, up to the last row a decoded pass row reached).
  bool rowsKept = false;
  uint32_t rowsOut = 0;
  // Why the walk or the decode refused the file, for the caller's detail text.
  gen::basic_string<char> fault;

 protected:
  VStream* stream_;
  uint64_t chunkStart_ = 0;
  uint32_t chunkLength_ = 0;
  uint32_t chunkType_ = 0;
};

// Reads a "tEXt" or "zTXt" chunk (the stream at its data) into a new key and value. A
// compressed text inflates to at most kPngTextLimit bytes.
inline constexpr uint32_t kPngTextLimit = 1u << 20;
void ReadPngText(uint32_t type,
                 uint32_t length,
                 VStream* stream,
                 gen::array_ptr<gen::basic_string<char>>* keys,
                 gen::array_ptr<gen::basic_string<char>>* values);

// What the file-information export needs: header, gamma, resolution, texts, time.
class PNGInformer : public XNGParser {
 public:
  explicit PNGInformer(VStream* stream);
  bool Run() override;
  // True when the walk reached its end or a header was read.
  bool GetInfo();

  gen::array_ptr<gen::basic_string<char>> textKeys{64, 32};
  gen::array_ptr<gen::basic_string<char>> textValues{64, 32};
  PngHeader header;
  std::tm time{};
  double gamma = -1.0;
  float xDpi = 96.0f;
  float yDpi = 96.0f;
  int32_t bitsPerPixel = 0;
  uint8_t interlaced = 0;
};

// Reads "pHYs" (the stream at its data): dpi values when the unit is metres and both values
// are non-zero; with unit 0 (an aspect ratio only) 96 dpi keeping the ratio; false on a short
// read.
bool ReadPngResolution(VStream* stream, float* x_dpi, float* y_dpi);

class PNGReader : public XNGParser {
 public:
  PNGReader(VStream* stream, bool check_signature);
  ~PNGReader() override;

  void SetProgress(ProgressCallback callback, void* user) {
    progress_ = callback;
    progressUser_ = user;
  }
  bool Run() override;

  // Walks the chunks and inflates the image data into one block of committed pages (a zero
  // row first, then the stored rows), which the caller frees with VirtualFreeIfSet. `size`
  // receives the block's length: the rows the data reached, the last one completed with
  // zeros. The rows past it are not in the block; they are blank in the picture.
  ERetcode Decompress(uint8_t** out, uint64_t* size, bool refuse_interlace);

  // The decoders (PngRows.cpp).
  ERetcode LoadImage(MemoryBitmap* out);
  ERetcode LoadPixmap(PixmapLoadContext* ctx);

  // State collected by the walk.
  PngHeader header;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bitDepth = 0;
  uint32_t samples = 0;
  uint32_t storedBits = 0;
  double gamma = -1.0;
  float xDpi = 96.0f;
  float yDpi = 96.0f;
  EFormat inputFormat = EFormat::kUnknown;
  EFormat outputFormat = EFormat::kUnknown;
  // Red, green, blue, alpha while reading; blue first once the decoders turn it.
  uint32_t palette[256] = {};
  uint16_t transparency[3] = {};
  uint16_t transparencySwapped[3] = {};
  bool hasTransparency = false;
  // Per "IDAT": data position and data length.
  gen::array<uint64_t> dataChunks{64, 32};
  // The entries "PLTE" gave (256 without one).
  uint32_t paletteEntries = 256;
  // Rows whose filter type is none of 0 to 4 (taken as they stand, unfiltered), the first
  // such type, and rows with a palette index past paletteEntries.
  uint64_t badFilterRows = 0;
  uint8_t firstBadFilter = 0;
  uint64_t badIndexRows = 0;

  // Unfilters a stored row of `pixels` pixels (PngUnfilterRow) and counts the faults above.
  void UnfilterRow(uint8_t* row,
                   const uint8_t* previous,
                   uint64_t row_bytes,
                   uint8_t filter,
                   uint32_t pixels);

  // Bytes of one stored row (without its filter byte).
  uint64_t StoredRowBytes() const { return (uint64_t{width} * storedBits + 7) / 8; }
  // The inflated size the rows need, with the leading zero row; 0 when it overflows.
  uint64_t ExpectedInflatedSize() const;
  // Adam7 pass sizes.
  void PassSize(int pass, uint32_t* pass_width, uint32_t* pass_height) const;

 private:
  bool ParseHeader();
  bool ReadPalette();
  void ReadTransparency();
  void ResetWalkState();
  ERetcode CheckWalk(bool refuse_interlace);
  void TurnPalette();

  ProgressCallback progress_ = nullptr;
  void* progressUser_ = nullptr;
  uint8_t checkSignature_ = 1;

  friend class PngRowDecoder;
};

}  // namespace glib
