// Stream filters (ISO 32000-1 section 7.4): the decoding chain of a stream, the coders the
// library implements, and the seams through which the JPEG and JBIG2 decoders are wired in.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pdf/core/objects/Objects.h"

namespace pdf {

// A growable output buffer on the thread heap with a cap: going past `limit` raises error 75
// "Required decompression buffer is too long".
class SByteSink {
 public:
  explicit SByteSink(uint64_t limit = UINT64_MAX) : limit_(limit) {}
  ~SByteSink();
  SByteSink(const SByteSink&) = delete;
  SByteSink& operator=(const SByteSink&) = delete;
  void Put(const void* bytes, size_t count);
  void Put(uint8_t byte) {
    if (size_ < capacity_)
      data_[size_++] = byte;
    else
      Put(&byte, 1);
  }
  // Room for `count` more bytes at End(); Commit adds what was written.
  uint8_t* Reserve(size_t count);
  void Commit(size_t count) { size_ += count; }
  void Truncate(size_t size) { size_ = size < size_ ? size : size_; }
  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  uint64_t limit() const { return limit_; }
  // Hands the terminated block to the caller (PDFFree), leaving the sink empty.
  uint8_t* Take(size_t* size);

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
  uint64_t limit_;
};

// Decoders over whole buffers. Bad data ends the output where it stops; the answer is false
// only when nothing usable can come out (a Flate stream with a bad header or no output).
void DecodeASCIIHex(const uint8_t* in, size_t n, SByteSink* out);
void DecodeASCII85(const uint8_t* in, size_t n, SByteSink* out);
void DecodeRunLength(const uint8_t* in, size_t n, SByteSink* out);
bool DecodeFlate(const uint8_t* in, size_t n, SByteSink* out);
// PDF LZW; early_change 0 widens codes one code later than TIFF does.
bool DecodeLZW(const uint8_t* in, size_t n, int early_change, SByteSink* out);
// Undoes a TIFF (2) or PNG (10-15) predictor in place; other values change nothing.
// Parameters that describe no valid row raise 29.
void ApplyPredictor(const SPredictorParms& parms, SByteSink* data);

struct SCcittParms {
  int32_t k = 0;
  int32_t columns = 1728;
  int32_t rows = 0;
  bool black_is_1 = false;
  bool byte_align = false;
  bool end_of_line = false;
};
// Rows of ceil(columns / 8) bytes, 1 = black as the fax coding has it.
bool DecodeCCITT(const uint8_t* in, size_t n, const SCcittParms& parms, SByteSink* out);
// Reads K, Columns, Rows, BlackIs1, EncodedByteAlign, EndOfLine and EndOfBlock.
void ReadCcittParms(const SDictObj* parms, int32_t height, SCcittParms* out);

// Encoders.
void EncodeASCIIHex(const uint8_t* in, size_t n, SByteSink* out);
bool EncodeFlate(const uint8_t* in, size_t n, SByteSink* out);

// The Flate coder of EncodeFlate fed piece by piece: the coded bytes are the same however the
// input is split. `total` is the whole input's length, for which room is reserved at once.
class SFlateEncoder {
 public:
  SFlateEncoder(SByteSink* out, uint64_t total);
  ~SFlateEncoder();
  SFlateEncoder(const SFlateEncoder&) = delete;
  SFlateEncoder& operator=(const SFlateEncoder&) = delete;
  // False when the coder could not start or failed; `last` ends the coded stream.
  bool Write(const uint8_t* in, size_t n, bool last);

 private:
  struct State;
  State* state_ = nullptr;
  SByteSink* out_;
  bool ok_ = false;
};
bool EncodeLZW(const uint8_t* in, size_t n, SByteSink* out);
// K < 0 Group 4, K > 0 mixed, K = 0 Group 3 one-dimensional; error 87 for an empty image.
bool EncodeCCITT(const uint8_t* in,
                 size_t n,
                 int32_t width,
                 int32_t height,
                 int32_t k,
                 SByteSink* out);

// ---- seams for decoders that live in other layers ----

// The JPEG decoder: the image size and bytes per pixel of the decoded rows from the header,
// then the pixels into rows of row_bytes.
struct SDctDecoder {
  bool (*read_header)(const uint8_t* data,
                      size_t n,
                      bool keep_native,
                      int32_t* width,
                      int32_t* height,
                      int32_t* components) = nullptr;
  // keep_native: keep four components (CMYK) or Lab rather than converting. colour_model
  // receives the decoder's colour model code (5: the data needs no inversion).
  bool (*decode)(const uint8_t* data,
                 size_t n,
                 bool keep_native,
                 uint8_t* pixels,
                 size_t row_bytes,
                 int32_t* colour_model) = nullptr;
};
void RegisterDctDecoder(const SDctDecoder& decoder);

// A decoded JBIG2 page: 1 bit per pixel rows, 1 = black.
class IJbig2Page {
 public:
  virtual ~IJbig2Page() = default;
  // False when the data held no page information (nothing decoded).
  virtual bool HasPage() const = 0;
  // True when the page information asked for more bytes than the decode limit.
  virtual bool OverLimit() const = 0;
  // True when the data end inside a segment: the page lacks what the rest would have drawn.
  virtual bool Truncated() const = 0;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual int32_t RowBytes() const = 0;
  virtual const uint8_t* Rows() const = 0;
};
// Decodes a page stream (embedded organisation) after the segments of its globals stream
// (null when there is none); no bitmap may exceed `limit` bytes, and the page is at most
// `width` x `height` pixels (the image's size; 0 when unknown).
using Jbig2DecodeFn = IJbig2Page* (*)(const uint8_t* data,
                                      size_t n,
                                      const uint8_t* globals,
                                      size_t globals_n,
                                      uint64_t limit,
                                      uint32_t width,
                                      uint32_t height);
void RegisterJbig2Decoder(Jbig2DecodeFn decoder);

// The decoding chain of a stream.
struct SFilterContext {
  TParser* parser = nullptr;
  SDictObj* dict = nullptr;
  int32_t number = -1;
  int32_t generation = -1;
  uint64_t limit = uint64_t{1} << 30;
  // Set by a filter whose data were damaged but decoded as far as they go: what the decoded
  // data lack (a static text); null when they are whole.
  const char* damage = nullptr;
};
// At most this many filters, the decryption stage included (error 28 beyond).
inline constexpr uint32_t kMaxFilters = 9;
// The decoded bytes (a terminated PDFAlloc block), or null when the chain gave no data.
uint8_t* RunFilterChain(SFilterContext* context,
                        const uint8_t* raw,
                        size_t n,
                        size_t* decoded_length);

}  // namespace pdf
