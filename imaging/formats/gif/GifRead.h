// The structure side of the GIF reader: header and colour tables, the frame scan, the frame
// decoders that place LZW rows into a page, a frame buffer or a row stream, and the pixmap
// loader of the format registry.
#pragma once

#include <cstdint>

#include "imaging/base/Array.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStream.h"
#include "imaging/formats/gif/GifLzw.h"

namespace glib {

class ImageLoad;
struct PixmapLoadContext;

// The 13 header bytes with the fields read from them.
struct GifHeader {
  uint8_t bytes[13] = {};
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t flags = 0;
  bool HasGlobalTable() const { return (flags & 0x80) != 0; }
  uint32_t GlobalEntries() const { return 2u << (flags & 7); }
};

// Reads the header; false when short or the signature is not "GIF87a" or "GIF89a", with the
// reason in `why` when given.
bool ReadGifHeader(VStream* stream, GifHeader* header, const char** why = nullptr);

// Reads `entries` triplets into a 256-entry table of 0xAARRGGBB words (alpha 255); entries
// beyond the stored ones are opaque black. False on a short read.
bool ReadGifColorTable(VStream* stream, uint32_t entries, uint32_t* table);
// The table of a file without a global table: entry i = (i, i, i), alpha 255.
void MakeGifGrayRamp(uint32_t* table);

// The image descriptor as stored, separator included.
struct GifDescriptor {
  uint8_t bytes[10] = {};
  uint32_t left = 0;
  uint32_t top = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint8_t flags = 0;
  bool HasLocalTable() const { return (flags & 0x80) != 0; }
  bool Interlaced() const { return (flags & 0x40) != 0; }
  uint32_t LocalEntries() const { return 2u << (flags & 7); }
};

// Reads the 9 bytes after the 0x2C separator; false when short.
bool ReadGifDescriptor(VStream* stream, GifDescriptor* descriptor);

// A frame whose codes end before its last row, after `rows_done` rows that reach down to row
// `rows_reached`: marks the damage and puts words on it in the caller's detail text (a warning
// when the frame is kept, the reason when a strict load fails); true when the caller must fail
// instead. `kept`: the frame shrinks to the rows reached instead of blank rows completing it.
// `corrupt`: the codes broke the decoder rather than ending.
bool ReportGifDataEnd(ImageLoad* load,
                      gen::basic_string<char>* text,
                      const GifDescriptor& d,
                      uint32_t rows_done,
                      uint32_t rows_reached,
                      bool kept,
                      bool corrupt);

// The graphic control data in force for a frame (all zero without an extension).
struct GifControl {
  uint8_t bytes[4] = {};
  bool Transparent() const { return (bytes[0] & 1) != 0; }
  uint32_t Disposal() const { return (bytes[0] >> 2) & 7; }
  uint32_t Delay() const { return bytes[1] | (bytes[2] << 8); }
  uint8_t TransparentIndex() const { return bytes[3]; }
  // Page delay in milliseconds: max(delay, 10) x 10.
  int32_t DelayMs() const { return static_cast<int32_t>((Delay() < 10 ? 10 : Delay()) * 10); }
};

// The code size after the descriptor and local table: 0 counts as (local size bits + 1) when
// the frame has a local table with non-zero size bits; otherwise 1 to 8. 0 for a bad size.
uint32_t CheckGifCodeSize(uint32_t stored, const GifDescriptor& descriptor);
// The reader's rule for a stored 0: the local table's bits + 1, else the global table's.
uint32_t ResolveGifCodeSize(uint32_t stored, const GifDescriptor& d, const GifHeader& h);

// Skips data sub-blocks up to and including the terminator; false on a short stream.
bool SkipGifSubBlocks(VStream* stream);

// Passes over the whole file without decoding. Returns the number of frames or -1 (a read
// failure, a bad code size, a trailer before the end of the file, or no trailer). `begun`,
// when given, receives the frames the scan met, a frame cut short (even in its descriptor)
// included, also when the scan fails: a damaged file still has those pages.
int ScanGIFFrames(VStream* stream,
                  uint32_t* largest_code_size,
                  bool* compose,
                  gen::basic_string<char>* comment,
                  gen::array<char>* disposals,
                  int* begun = nullptr);

// Decoders that place the rows of one frame (row progress through the base class).
class GIFFastLoad : public GifFrameDecoder {
 public:
  // A 32-bit page of frame width x height; indices go through `table`.
  GIFFastLoad(VStream* in, const GifDescriptor& d, uint32_t* pixels, const uint32_t* table);

 protected:
  void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) override;

 private:
  uint32_t* pixels_;
  const uint32_t* table_;
};

class GIFFastLoadByte : public GifFrameDecoder {
 public:
  // An 8-bit page whose rows are the frame width rounded up to 4 bytes.
  GIFFastLoadByte(VStream* in, const GifDescriptor& d, uint8_t* pixels);

 protected:
  void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) override;

 private:
  uint8_t* pixels_;
};

class GIFLoad : public GifFrameDecoder {
 public:
  // A frame buffer of width x height bytes.
  GIFLoad(VStream* in, const GifDescriptor& d, uint8_t* buffer);

 protected:
  void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) override;

 private:
  uint8_t* buffer_;
};

class GIFFastLoadByte_Stream : public GifFrameDecoder {
 public:
  // Rows go to `rows` at y x row length: 4-byte colours through `table` when one is given,
  // else the index bytes.
  GIFFastLoadByte_Stream(VStream* in, const GifDescriptor& d, VStream* rows, const uint32_t* table);
  bool write_failed() const { return writeFailed_; }

 protected:
  void PlaceRow(uint32_t y, const uint8_t* indices, size_t count) override;

 private:
  VStream* rows_;
  const uint32_t* table_;
  gen::array<uint32_t> colors_;
  bool writeFailed_ = false;
};

// One frame found by the pixmap loader's scan.
struct GifPageEntry {
  uint64_t position = 0;  // of the 0x2C separator
  GifControl control;
  uint8_t hasControl = 0;
};

struct GIFScanner {
  VStream* input = nullptr;
  GifHeader header;
  uint32_t globalTable[256] = {};
  gen::basic_string<char> comment;
  gen::array<GifPageEntry> pages{64, 32};
  uint32_t largestCodeSize = 0;
  bool compose = false;
  // Why the scan failed, for a caller that refuses the file.
  const char* fault = nullptr;

  // Reads header, table and the block list; false on any failure, with `fault` set (the
  // frames found so far stay listed).
  bool Scan();
};

ERetcode LoadGIFPixmapData(PixmapLoadContext* ctx);

}  // namespace glib
