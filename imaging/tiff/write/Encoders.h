// The encoders of the TIFF writer: one object per Compression that turns the rows of a page
// into the bytes of its strips or tiles, writing straight into the writer's output stream.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"
#include "imaging/base/ZlibDeflate.h"
#include "imaging/codec/FAXEncoder.h"
#include "imaging/codec/LZWWriter.h"

namespace glib::Libtiff {

class Writer;

class TIFFWriterCodec {
 public:
  TIFFWriterCodec(uint32_t compression, VStream* output)
      : output_(output), compression_(compression) {}
  virtual ~TIFFWriterCodec() = default;
  TIFFWriterCodec(const TIFFWriterCodec&) = delete;
  TIFFWriterCodec& operator=(const TIFFWriterCodec&) = delete;

  // Reads the page's tags and options and prepares the page; may add tags and set the
  // writer's row routine.
  virtual bool Begin(Writer& writer) = 0;
  // Frees the page's buffers.
  virtual void Reset() {}
  // Takes one row: the bytes written, -1 when the count is settled at the strip's end, 0 on
  // failure.
  virtual int64_t Encode(const uint8_t* row, uint64_t bytes) = 0;
  // Finishes the strip; encoders that returned -1 store its byte count. False on failure.
  virtual bool EndStrip(uint64_t* /*byte_count*/) { return true; }

  uint32_t compression() const { return compression_; }
  // The result of the last failed call.
  ERetcode failure() const { return failure_; }

 protected:
  bool Fail(ERetcode code) {
    failure_ = code;
    return false;
  }

  VStream* output_;
  uint32_t compression_;
  ERetcode failure_ = kWERR;
};

// The encoder of a Compression value, or null when there is none.
std::unique_ptr<TIFFWriterCodec> MakeEncoder(uint32_t compression, VStream* output);

// Packs one row with PackBits into out; returns the bytes appended.
size_t PackBitsRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out);

class UNCEncoder : public TIFFWriterCodec {
 public:
  using TIFFWriterCodec::TIFFWriterCodec;
  bool Begin(Writer& writer) override;
  int64_t Encode(const uint8_t* row, uint64_t bytes) override;
};

class PackbitsEncoder : public TIFFWriterCodec {
 public:
  using TIFFWriterCodec::TIFFWriterCodec;
  bool Begin(Writer& writer) override;
  int64_t Encode(const uint8_t* row, uint64_t bytes) override;

 private:
  std::vector<uint8_t> packed_;
};

// Base of the encoders whose strips are counted from their start position.
class StripEncoder : public TIFFWriterCodec {
 public:
  using TIFFWriterCodec::TIFFWriterCodec;

 protected:
  bool in_strip_ = false;
  uint64_t strip_start_ = 0;
};

class LZWEncoder : public StripEncoder {
 public:
  LZWEncoder(uint32_t compression, VStream* output);
  bool Begin(Writer& writer) override;
  int64_t Encode(const uint8_t* row, uint64_t bytes) override;
  bool EndStrip(uint64_t* byte_count) override;

 private:
  LZWWriter coder_;
};

class FlateEncoder : public StripEncoder {
 public:
  using StripEncoder::StripEncoder;
  bool Begin(Writer& writer) override;
  int64_t Encode(const uint8_t* row, uint64_t bytes) override;
  bool EndStrip(uint64_t* byte_count) override;
  int level() const { return level_; }

 private:
  ZlibDeflate deflater_;
  int level_ = 5;
};

class FAXEncoder : public StripEncoder {
 public:
  FAXEncoder(uint32_t compression, VStream* output);
  bool Begin(Writer& writer) override;
  int64_t Encode(const uint8_t* row, uint64_t bytes) override;
  bool EndStrip(uint64_t* byte_count) override;
  int mode() const { return mode_; }

 private:
  glib::FAXEncoder coder_;
  int mode_ = 0;
  int32_t columns_ = 0;
  int32_t rows_ = 0;
  bool reverse_ = false;
  bool align_eol_ = false;
  double resolution_ = 0;
};

// Base of the encoders that buffer a strip and code it whole at its end.
class BufferedEncoder : public TIFFWriterCodec {
 public:
  using TIFFWriterCodec::TIFFWriterCodec;
  void Reset() override;
  int64_t Encode(const uint8_t* row, uint64_t bytes) override;

 protected:
  bool Allocate(uint64_t row_bytes, uint32_t rows);

  std::vector<uint8_t> buffer_;
  uint64_t row_bytes_ = 0;
  uint32_t rows_capacity_ = 0;
  uint32_t rows_buffered_ = 0;
  uint32_t width_ = 0;
  uint32_t bits_per_pixel_ = 0;
};

class JBIGEncoder : public BufferedEncoder {
 public:
  using BufferedEncoder::BufferedEncoder;
  bool Begin(Writer& writer) override;
  bool EndStrip(uint64_t* byte_count) override;

 private:
  uint32_t palette_[2] = {};
};

class JPEGEncoder : public BufferedEncoder {
 public:
  using BufferedEncoder::BufferedEncoder;
  bool Begin(Writer& writer) override;
  bool EndStrip(uint64_t* byte_count) override;
  // The sampling bytes of components 1 to 4 the page is coded with.
  const uint8_t* sampling() const { return sampling_; }

 private:
  Writer* writer_ = nullptr;
  int quality_ = 75;
  uint16_t x_density_ = 96;
  uint16_t y_density_ = 96;
  uint8_t sampling_[4] = {0x11, 0x11, 0x11, 0x11};
};

}  // namespace glib::Libtiff
