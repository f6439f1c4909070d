// The PNG encoder: chunks framed on a seekable output (length patched afterwards, CRC computed
// by reading the chunk back), the header chunks and the rows as one "IDAT" holding one zlib
// stream (raw deflate between our own header bytes and Adler-32).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <memory>

#include "imaging/base/PixelFormat.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"

namespace glib {

inline constexpr const char kProducerText[] = "Created by Norvane Lumicraft";

class XNGWriter {
 public:
  // Levels 1 to 9 are used as they are; anything else is 5. Switches the output to big-endian
  // typed writes.
  XNGWriter(VStream* output, int level);
  XNGWriter(const XNGWriter&) = delete;
  XNGWriter& operator=(const XNGWriter&) = delete;
  virtual ~XNGWriter();

  bool BeginChunk(uint32_t type);
  bool EndChunk();
  bool WriteChunk(uint32_t type, const void* data, uint32_t length);

  uint8_t transparency[256] = {};
  int transparencyLength = 0;

 protected:
  // Starts the raw deflate stream; false without memory.
  bool StartDeflate();
  // Deflates `length` bytes (flush: finish the stream) and writes the output; false when the
  // output refuses a write or deflate fails.
  bool Deflate(const uint8_t* data, size_t length, bool finish);

  VStream* output_;
  int level_;
  uint64_t chunkStart_ = 0;

 private:
  z_stream zs_{};
  bool deflateOpen_ = false;
  std::unique_ptr<uint8_t[]> zbuffer_;
};

class PNGWriter : public XNGWriter {
 public:
  using XNGWriter::XNGWriter;

  // "UNSF" for a target outside the accepted list, "OMEM", "WERR" when a chunk cannot be
  // written. `palette`: 256 entries, bytes red, green, blue first.
  ERetcode WriteHeader(uint32_t width,
                       uint32_t height,
                       EFormat target,
                       const uint32_t* palette,
                       float x_dpi,
                       float y_dpi,
                       bool write_software);
  // One row in the target layout (8-bit colour samples red first, 16-bit samples
  // little-endian; the row is changed). "WERR" when the output refuses the data.
  ERetcode WriteRow(uint8_t* row);
  // Writes "IEND"; "WERR" on failure.
  ERetcode Finish();

  uint32_t rowBytes() const { return rowBytes_; }

 private:
  uint8_t filter_ = 0;
  uint32_t bitsPerSample_ = 0;
  uint32_t samples_ = 0;
  uint32_t bitsPerPixel_ = 0;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t rowsWritten_ = 0;
  uint32_t adler_ = 1;
  uint32_t rowBytes_ = 0;
  std::unique_ptr<uint8_t[]> rows_;  // filter byte + current row, spare byte + previous row
};

// The PNG colour type of an accepted target, -1 for others.
int PngColorTypeOf(EFormat target);

}  // namespace glib
