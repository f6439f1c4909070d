// The stream filters of ISO 32000-1 section 7.4 and the decoding chain. Every filter runs
// over the whole input into a capped, growing buffer, so no row or group can be larger than
// the room it is given, and the decoded size of a stream is bounded.
#include "pdf/core/filters/Filters.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/FAXDecoder.h"
#include "imaging/codec/FAXEncoder.h"
#include "imaging/codec/LZWDecoder.h"
#include "imaging/codec/LZWWriter.h"
#include "pdf/core/filters/DctDecoder.h"
#include "pdf/core/objects/Parser.h"
#include "pdf/core/runtime/Memory.h"
#include "pdf/core/runtime/PdfError.h"
#include "pdf/core/security/Security.h"
#include "platform/win/HexDigit.h"

namespace pdf {
namespace {

// DCT works from the start through the JPEG loader, while JBIG2 fails until a decoder is
// registered. Neither pointer is guarded by a lock, so registration belongs before decoding begins
// on other threads.
SDctDecoder g_dct = JpegLoaderDctDecoder();
Jbig2DecodeFn g_jbig2 = nullptr;

}  // namespace

void RegisterDctDecoder(const SDctDecoder& decoder) {
  g_dct = decoder;
}

void RegisterJbig2Decoder(Jbig2DecodeFn decoder) {
  g_jbig2 = decoder;
}

// ---- sink ----

SByteSink::~SByteSink() {
  PDFFree(data_);
}

// Makes room for `count` bytes behind the data and for the NUL that Take writes. The size does not
// change until the bytes are committed, and a later Reserve may move the block, so the pointer
// must not be kept across one.
uint8_t* SByteSink::Reserve(size_t count) {
  // Subtracting instead of adding avoids overflow. With a limit of 100 and 60 bytes held, 40 more
  // pass and 41 raise error 75.
  if (count > limit_ || size_ > limit_ - count)
    RaisePDFError(75, "SByteSink");
  if (size_ + count + 1 > capacity_) {
    // Doubling from 4096: an empty sink asked for 10000 bytes needs 10001 and goes through 8192 to
    // 16384.
    size_t fresh = capacity_ == 0 ? 4096 : capacity_;
    while (fresh < size_ + count + 1)
      fresh *= 2;
    // The limit counts data alone, so the block may be one byte larger for the NUL. The largest
    // limit is left out because adding 1 to it would wrap to 0.
    if (fresh > limit_ + 1 && limit_ != UINT64_MAX)
      fresh = static_cast<size_t>(limit_) + 1;
    // Grown in place where the heap can: a large block's pages move without being copied.
    data_ = static_cast<uint8_t*>(TLibRealloc(data_, fresh));
    capacity_ = fresh;
  }
  return data_ + size_;
}

void SByteSink::Put(const void* bytes, size_t count) {
  // With nothing to copy, `bytes` may be null.
  if (count == 0)
    return;
  std::memcpy(Reserve(count), bytes, count);
  size_ += count;
}

uint8_t* SByteSink::Take(size_t* size) {
  // Gives even an empty sink a block, so the result is not null when nothing was decoded. The
  // caller owns it and frees it with PDFFree; the sink starts again from empty.
  Reserve(0);
  data_[size_] = 0;
  uint8_t* block = data_;
  *size = size_;
  data_ = nullptr;
  size_ = capacity_ = 0;
  return block;
}

// ---- ASCIIHex, ASCII85, RunLength ----

void DecodeASCIIHex(const uint8_t* in, size_t n, SByteSink* out) {
  // The first digit of a pair waits in `high`, with -1 for none, so white space may fall between
  // the two.
  int high = -1;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = in[i];
    if (c <= 32)
      continue;
    if (c == '>')
      break;
    const int v = win::HexDigit(c);
    if (v < 0)
      break;  // no digit, blank or ">": the data ends here
    if (high < 0) {
      high = v;
    } else {
      out->Put(static_cast<uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  // An odd digit at the end counts as if 0 followed: "4A7>" gives 4A 70.
  if (high >= 0)
    out->Put(static_cast<uint8_t>(high << 4));
}

void DecodeASCII85(const uint8_t* in, size_t n, SByteSink* out) {
  if (n <= 1)
    return;
  uint32_t group[5];
  int k = 0;
  // Turns `count` base-85 digits into count - 1 bytes, or 4 for a full group. Missing digits are
  // taken as 84, the highest, to make up for the low bytes the encoder cut off: "9j" is 24 and 73,
  // the value comes to 1298260249, and its top byte 4D is the one kept.
  auto flush = [&](int count) -> bool {
    uint64_t value = 0;
    for (int i = 0; i < 5; ++i)
      value = value * 85 + (i < count ? group[i] : 84);
    // Five digits reach 85^5 - 1 = 4437053124, more than 32 bits hold, which is why the value is
    // built in 64.
    if (value > 0xFFFFFFFFull)
      return false;  // an overflowing group ends the data
    const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    out->Put(bytes, static_cast<size_t>(count == 5 ? 4 : count - 1));
    return true;
  };
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = in[i];
    if (c < '!')
      continue;
    if (c == '~')
      break;
    // The short form of four zero bytes counts between groups; inside one, "z" is past "u" and
    // ends the data below.
    if (c == 'z' && k == 0) {
      const uint8_t zero[4] = {0, 0, 0, 0};
      out->Put(zero, 4);
      continue;
    }
    if (c > 'u')
      break;
    group[k++] = c - 33u;
    if (k == 5) {
      if (!flush(5))
        return;
      k = 0;
    }
  }
  // A single digit left over cannot make up a byte and is dropped.
  if (k >= 2)
    flush(k);
}

void DecodeRunLength(const uint8_t* in, size_t n, SByteSink* out) {
  size_t i = 0;
  // A length byte below 128 copies the next b + 1 bytes, one above it repeats the next byte 257 -
  // b times, and 128 ends the data. 02 61 62 63 FE 78 gives "abc" and then "xxx", as 257 - 254 is
  // 3. A literal run cut short yields the bytes that are there.
  while (i < n) {
    const uint8_t b = in[i++];
    if (b == 128)
      break;
    if (b < 128) {
      const size_t count = size_t{b} + 1;
      const size_t take = count < n - i ? count : n - i;
      out->Put(in + i, take);
      i += take;
      if (take < count)
        break;
    } else {
      if (i >= n)
        break;
      const size_t count = 257u - b;
      std::memset(out->Reserve(count), in[i++], count);
      out->Commit(count);
    }
  }
}

// ---- Flate ----

bool DecodeFlate(const uint8_t* in, size_t n, SByteSink* out) {
  // No data decode to nothing, as a stream without a filter would.
  if (n == 0)
    return true;
  // Checks the zlib header before the sink is touched: method 8, the two bytes as a number
  // divisible by 31, and no preset dictionary. 78 9C passes, since 30876 is 31 * 996.
  if (n < 2 || (in[0] & 0x0F) != 8 || ((in[0] << 8) | in[1]) % 31 != 0 || (in[1] & 0x20))
    return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK)
    return false;
  z.next_in = const_cast<Bytef*>(in);
  // The sink may already hold data; the result below judges by what this call added.
  const size_t start = out->size();
  size_t left = n;
  int rc = Z_OK;
  try {
    while (rc == Z_OK) {
      // zlib counts input in a uInt, so it is given at most 1 GiB at a time. next_in is advanced
      // by zlib itself, while next_out is set anew in each round because Reserve may have moved
      // the block.
      const uInt chunk_in = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
      z.avail_in = chunk_in;
      const size_t room = 65536;
      z.next_out = out->Reserve(room);
      z.avail_out = static_cast<uInt>(room);
      rc = inflate(&z, Z_NO_FLUSH);
      out->Commit(room - z.avail_out);
      left -= chunk_in - z.avail_in;
      if (rc == Z_BUF_ERROR && z.avail_out != 0)
        break;  // truncated data: keep what came out
      if (rc == Z_BUF_ERROR)
        rc = Z_OK;
    }
  } catch (...) {
    // Reserve raises error 75 at the sink's limit, and zlib's own memory has to be released on
    // that way out too.
    inflateEnd(&z);
    throw;
  }
  inflateEnd(&z);
  // Damaged data that gave some bytes count as a success, so a partly readable stream is kept. An
  // intact stream of no bytes succeeds through Z_STREAM_END.
  return out->size() > start || rc == Z_STREAM_END;
}

// zlib's internal state points back at its z_stream, so the struct must keep one address from
// deflateInit to deflateEnd.
struct SFlateEncoder::State {
  z_stream z{};
};

SFlateEncoder::SFlateEncoder(SByteSink* out, uint64_t total) : out_(out) {
  state_ = new State();
  ok_ = deflateInit(&state_->z, 5) == Z_OK;
  if (!ok_)
    return;
  // Room for the worst case at once: a page image is megabytes, and growing the sink by
  // doubling would copy the coded bytes several times over.
  const uLong bound = deflateBound(&state_->z, static_cast<uLong>(total));
  // The worst case may exceed the limit although the real output fits, so it is reserved only when
  // there is room; otherwise Reserve would raise an error for nothing.
  if (bound <= out->limit() - out->size())
    out->Reserve(bound);
}

SFlateEncoder::~SFlateEncoder() {
  deflateEnd(&state_->z);  // harmless when the coder never started
  delete state_;
}

// Codes one piece of the input; pieces must come in order, with `last` set on the final one. After
// that one, or after an error, ok_ is false and further calls fail.
bool SFlateEncoder::Write(const uint8_t* in, size_t n, bool last) {
  if (!ok_)
    return false;
  z_stream& z = state_->z;
  z.next_in = const_cast<Bytef*>(in);
  size_t left = n;
  int rc = Z_OK;
  // The body runs at least once, so an empty last piece still gets the end of the zlib stream
  // written.
  do {
    const uInt chunk_in = left > (1u << 30) ? (1u << 30) : static_cast<uInt>(left);
    z.avail_in = chunk_in;
    // Z_FINISH may be given only with the final bytes in hand: for a last piece over 1 GiB,
    // earlier rounds pass Z_NO_FLUSH.
    const int flush = last && chunk_in == left ? Z_FINISH : Z_NO_FLUSH;
    const size_t room = 65536;
    z.next_out = out_->Reserve(room);
    z.avail_out = static_cast<uInt>(room);
    rc = deflate(&z, flush);
    out_->Commit(room - z.avail_out);
    left -= chunk_in - z.avail_in;
    // Without the end, the coder is done with this piece once it has taken all of it and
    // left room in the output.
    if (!last && (rc == Z_OK || rc == Z_BUF_ERROR) && left == 0 && z.avail_out != 0)
      return true;
  } while (rc == Z_OK || rc == Z_BUF_ERROR);
  ok_ = false;
  return last && rc == Z_STREAM_END;
}

bool EncodeFlate(const uint8_t* in, size_t n, SByteSink* out) {
  SFlateEncoder encoder(out, n);
  return encoder.Write(in, n, true);
}

// ---- LZW ----

namespace {

// PDF LZW over the TIFF coding core: codes are read most significant bit first; with
// EarlyChange 0 the table steps use the core's late code-width switch.
class PdfLZWDecoder : public glib::LZWCore {
 public:
  // Reads code by code until the end code, the end of the input or a code that Step refuses. These
  // all return true, so whatever was decoded before damage stays in the sink.
  bool Run(const uint8_t* in, size_t n, bool late, SByteSink* out) {
    ResetState(false);
    SetInput(in, n);
    for (;;) {
      const uint32_t code = ReadCode();
      if (code == kNoCode || code == kEnd)
        return true;
      // Set just for the table step and put back before the next ReadCode, so that reading codes
      // does not see it.
      old_style_ = late;
      const bool ok = Step(code);
      old_style_ = false;
      if (!ok)
        return true;  // damaged data ends the output
      // Step leaves the string on the stack with its last byte first, so it is copied from the top
      // down: C, B, A comes out as ABC. sp_ is then cleared for the next code.
      uint8_t* dst = out->Reserve(sp_);
      for (uint32_t i = 0; i < sp_; ++i)
        dst[i] = stack_[sp_ - 1 - i];
      out->Commit(sp_);
      sp_ = 0;
    }
  }
};

}  // namespace

bool DecodeLZW(const uint8_t* in, size_t n, int early_change, SByteSink* out) {
  auto* decoder = new PdfLZWDecoder();
  try {
    decoder->Run(in, n, early_change == 0, out);
  } catch (...) {
    delete decoder;
    throw;
  }
  delete decoder;
  return true;
}

// Codes into a memory stream and copies the result at the end, so a failure leaves `out` as it
// was.
bool EncodeLZW(const uint8_t* in, size_t n, SByteSink* out) {
  VMemStream stream(nullptr, nullptr, nullptr, 0, 0);
  glib::LZWWriter writer(&stream);
  writer.Reset(&stream);
  bool error = false;
  const size_t chunk = 1 << 20;
  for (size_t i = 0; i < n && !error; i += chunk)
    writer.Encode(in + i, n - i < chunk ? n - i : chunk, &error);
  if (!error)
    writer.Finish(&error);
  if (error || stream.HasError())
    return false;
  out->Put(stream.GetBuffer(), static_cast<size_t>(stream.GetSize()));
  return true;
}

// ---- predictors ----

void ApplyPredictor(const SPredictorParms& p, SByteSink* data) {
  // Other predictor values, 1 among them, leave the data as they are.
  if (p.predictor != 2 && (p.predictor < 10 || p.predictor > 15))
    return;
  const int bpc = p.bits_per_component;
  // Beyond refusing bad parameters, this makes a row at least one byte long, without which the
  // loops over rows would not advance.
  if (p.colors < 1 || p.colors > 255 || p.columns < 1 ||
      (bpc != 1 && bpc != 2 && bpc != 4 && bpc != 8 && bpc != 16))
    RaisePDFErrorNum(29, 0);
  const uint64_t row_bits = uint64_t(p.colors) * uint64_t(bpc) * uint64_t(p.columns);
  if (row_bits / 8 + 1 > data->limit())
    RaisePDFError(75, "predictor");
  const size_t row = static_cast<size_t>((row_bits + 7) / 8);
  const size_t bpp = (static_cast<size_t>(p.colors) * bpc + 7) / 8;
  uint8_t* d = data->data();
  const size_t n = data->size();
  if (p.predictor == 2) {
    // Works in place from left to right, so the pixel before is already restored when it is added:
    // 10, 5, 5 becomes 10, 15, 20. The first pixel of a row is stored as it is.
    for (size_t start = 0; start < n; start += row) {
      uint8_t* r = d + start;
      const size_t len = n - start < row ? n - start : row;
      if (bpc == 8) {
        for (size_t i = bpp; i < len; ++i)
          r[i] = static_cast<uint8_t>(r[i] + r[i - bpp]);
      } else if (bpc == 16) {
        for (size_t i = bpp; i + 1 < len; i += 2) {
          // The bytes are joined before adding so that a carry from the low byte reaches the high
          // one.
          const unsigned v = ((r[i] << 8) | r[i + 1]) + ((r[i - bpp] << 8) | r[i - bpp + 1]);
          r[i] = static_cast<uint8_t>(v >> 8);
          r[i + 1] = static_cast<uint8_t>(v);
        }
      } else {
        const size_t samples = static_cast<size_t>(p.colors) * static_cast<size_t>(p.columns);
        const unsigned mask = (1u << bpc) - 1;
        for (size_t s = static_cast<size_t>(p.colors); s < samples; ++s) {
          const size_t bit = s * bpc, prev = (s - p.colors) * bpc;
          // A short last row ends before all its declared samples; those not wholly present are
          // left alone.
          if ((bit + bpc + 7) / 8 > len)
            break;
          const int shift = 8 - bpc - static_cast<int>(bit % 8);
          const int pshift = 8 - bpc - static_cast<int>(prev % 8);
          const unsigned a = (r[bit / 8] >> shift) & mask;
          const unsigned b = (r[prev / 8] >> pshift) & mask;
          const unsigned v = (a + b) & mask;
          // Clears the sample's own bits before putting in the sum, so its neighbours in the byte
          // stay intact.
          r[bit / 8] = static_cast<uint8_t>((r[bit / 8] & ~(mask << shift)) | (v << shift));
        }
      }
    }
    return;
  }
  // PNG: a filter-type byte before every row; rows are rebuilt and closed up in place. No row
  // reaches past the data, so the previous row is held only as far as the data go, however
  // wide the parameters declare it.
  const size_t held = std::min(row, n);
  uint8_t* previous = static_cast<uint8_t*>(PDFAlloc(held + 1));
  std::memset(previous, 0, held + 1);
  size_t written = 0;
  // Output falls behind input by one filter byte per row, so writing at `written` does not reach
  // bytes still to be read. `previous` starts as zeros, which is what the first row has above it.
  for (size_t start = 0; start < n; start += row + 1) {
    // The filter comes from the row's own byte, not from the parameters, so predictors 10 to 15
    // decode alike. Type 0 and unknown types copy the row.
    const uint8_t type = d[start];
    const uint8_t* src = d + start + 1;
    const size_t len = n - start - 1 < row ? n - start - 1 : row;
    uint8_t* dst = d + written;
    for (size_t i = 0; i < len; ++i) {
      const unsigned a = i >= bpp ? dst[i - bpp] : 0;
      const unsigned b = previous[i];
      const unsigned c = i >= bpp ? previous[i - bpp] : 0;
      unsigned x = src[i];
      switch (type) {
        case 1:
          x += a;
          break;
        case 2:
          x += b;
          break;
        case 3:
          x += (a + b) / 2;
          break;
        case 4: {
          // Signed, as the estimate can fall below zero: a = 1, b = 2, c = 9 gives -6. Ties must
          // resolve as in the encoder's Paeth.
          const int pp = static_cast<int>(a + b) - static_cast<int>(c);
          const int pa =
              pp > static_cast<int>(a) ? pp - static_cast<int>(a) : static_cast<int>(a) - pp;
          const int pb =
              pp > static_cast<int>(b) ? pp - static_cast<int>(b) : static_cast<int>(b) - pp;
          const int pc =
              pp > static_cast<int>(c) ? pp - static_cast<int>(c) : static_cast<int>(c) - pp;
          x += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
        default:
          break;
      }
      dst[i] = static_cast<uint8_t>(x);
    }
    std::memcpy(previous, dst, len);
    written += len;
    if (len < row)
      break;
  }
  PDFFree(previous);
  // Drops the tail left by the removed filter bytes: three rows of 5 bytes come in as 18 bytes and
  // leave as 15.
  data->Truncate(written);
}

// ---- CCITT ----

namespace {

// Accepts types up to kObjReal in the enum's order, so numbers serve as flags as well; a null or
// later type raises error 25.
bool FlagValue(const SPDFObject* v) {
  if (v == nullptr || v->type > kObjReal)
    RaisePDFErrorNum(25, 0);
  return GetNumberObj(v) != 0;
}

}  // namespace

// Entries that are absent keep the values `out` came with, so the caller passes a fresh record.
void ReadCcittParms(const SDictObj* parms, int32_t height, SCcittParms* out) {
  if (parms != nullptr) {
    for (SDictEntry* e : parms->entries) {
      switch (e->keyword_id) {
        case 126:
          out->k = GetNumberObj(e->value);
          break;
        case 49:
          out->columns = GetNumberObj(e->value);
          break;
        case 182:
          out->rows = GetNumberObj(e->value);
          break;
        case 22:
          out->black_is_1 = FlagValue(e->value);
          break;
        case 77:
          out->byte_align = FlagValue(e->value);
          break;
        case 81:
        case 82:
          out->end_of_line = FlagValue(e->value);
          break;
        case 61:
          // The value is checked for its type and has no other effect.
          FlagValue(e->value);
          break;
        default:
          break;
      }
    }
  }
  // A row count that is missing or not positive is replaced by the image's height; if that is not
  // positive either, DecodeCCITT goes by the data.
  if (out->rows <= 0)
    out->rows = height;
}

bool DecodeCCITT(const uint8_t* in, size_t n, const SCcittParms& p, SByteSink* out) {
  if (p.columns < 1 || p.columns > (1 << 20))
    return false;
  // The sign of K picks the coding: negative is two-dimensional without line ends, positive
  // two-dimensional with them, and 0 one-dimensional, where end_of_line decides.
  uint32_t options = 0;
  if (p.k < 0)
    options = glib::FAXDecoder::kTwoDimensional;
  else if (p.k > 0)
    options = glib::FAXDecoder::kTwoDimensional | glib::FAXDecoder::kEol;
  else if (p.end_of_line)
    options = glib::FAXDecoder::kEol;
  if (p.byte_align)
    options |= glib::FAXDecoder::kByteAlign;
  glib::FAXDecoder decoder;
  if (!decoder.Init(options, p.columns))
    return false;
  VMemStream stream(const_cast<uint8_t*>(in), n);
  decoder.Begin(&stream);
  const size_t row = (static_cast<size_t>(p.columns) + 7) / 8;
  int64_t rows = 0;
  // Without a row count, rows are decoded until the data ends; each one is bounded by the
  // sink's limit, and a stream cannot give more rows than it has bits.
  const int64_t max_rows = p.rows > 0 ? p.rows : static_cast<int64_t>(n) * 8 + 1;
  // A row that fails to decode is not committed, so the sink holds whole rows. One good row is
  // enough for success, which keeps the top of a damaged image.
  while (rows < max_rows) {
    uint8_t* dst = out->Reserve(row);
    if (!decoder.DecodeRow(dst))
      break;
    // The decoder gives black pixels as 1 bits; without BlackIs1 the samples are 0 for black.
    if (!p.black_is_1)
      for (size_t i = 0; i < row; ++i)
        dst[i] = static_cast<uint8_t>(~dst[i]);
    out->Commit(row);
    ++rows;
  }
  decoder.Release();
  return rows > 0;
}

namespace {

// The fax encoder's output appended to the sink as it is flushed: coding into a growing
// memory stream first and copying that into the sink touched about three times the output's
// size in fresh memory.
class SinkStream final : public VStream {
 public:
  explicit SinkStream(SByteSink* sink) : sink_(sink) {}
  uint64_t Tell() override { return sink_->size(); }
  // Moving back cuts the sink there, so bytes after the position are lost rather than overwritten
  // one by one. Moving past the end is refused, as there is nothing to fill the gap with.
  bool SetPos(uint64_t position) override {
    if (position > sink_->size())
      return false;
    sink_->Truncate(static_cast<size_t>(position));
    return true;
  }
  size_t Write(const void* buffer, size_t size, size_t count) override {
    // The division keeps size * count from wrapping round to a small number.
    if (size == 0 || count == 0 || count > SIZE_MAX / size)
      return 0;
    sink_->Put(buffer, size * count);
    return count;
  }

 private:
  SByteSink* sink_;
};

}  // namespace

bool EncodeCCITT(const uint8_t* in,
                 size_t n,
                 int32_t width,
                 int32_t height,
                 int32_t k,
                 SByteSink* out) {
  if (width <= 0 || height <= 0)
    RaisePDFError(87, "TParser::ResetEncoders(CCITTFaxEncode)");
  // A page of text codes to about a tenth of its bytes: room for that up front spares the
  // copies a sink that starts small makes each time it doubles.
  const size_t guess = n / 8;
  // The guess is skipped when it would pass the limit, since Reserve would raise an error for
  // output that may well fit.
  if (guess <= out->limit() && out->size() <= out->limit() - guess)
    out->Reserve(guess);
  SinkStream stream(out);
  glib::FAXEncoder encoder(&stream);
  const int mode = k < 0   ? glib::FAXEncoder::kT6
                   : k > 0 ? glib::FAXEncoder::kT4TwoD
                           : glib::FAXEncoder::kT4OneD;
  const size_t row = (static_cast<size_t>(width) + 7) / 8;
  // Codes whole rows that are really there: a width of 10 takes 2 bytes a row, so 5 bytes with a
  // height of 4 give 2 rows and the odd byte is ignored.
  const size_t rows = n / row < static_cast<size_t>(height) ? n / row : static_cast<size_t>(height);
  if (!encoder.Begin(mode, width, static_cast<int32_t>(rows), false, false, 150.0))
    RaisePDFError(87, "TParser::ResetEncoders(CCITTFaxEncode)");
  for (size_t r = 0; r < rows; ++r)
    if (!encoder.EncodeRow(in + r * row))
      return false;
  return encoder.Finish();
}

void EncodeASCIIHex(const uint8_t* in, size_t n, SByteSink* out) {
  static const char kDigits[] = "0123456789ABCDEF";
  // Reserved in one go for two digits a byte and the closing ">", so `dst` stays valid for the
  // whole loop.
  uint8_t* dst = out->Reserve(2 * n + 1);
  for (size_t i = 0; i < n; ++i) {
    dst[2 * i] = static_cast<uint8_t>(kDigits[in[i] >> 4]);
    dst[2 * i + 1] = static_cast<uint8_t>(kDigits[in[i] & 15]);
  }
  dst[2 * n] = '>';
  out->Commit(2 * n + 1);
}

// ---- DCT and JBIG2 glue ----

namespace {

// Takes the name of the colour space, or the first item when it is an array. -1 means there is
// none, on which DecodeDct gives up; -2 means a name that is no keyword, with which it goes on as
// for an ordinary colour space.
int ColourFamilyId(const SDictObj* dict) {
  const SPDFObject* cs = dict->FindEntry(45);
  if (cs != nullptr && cs->type == kObjArray && static_cast<const SArrayObj*>(cs)->Count() != 0)
    cs = static_cast<const SArrayObj*>(cs)->items[0];
  if (cs == nullptr)
    return -1;
  const int id = GetKeywordId(cs);
  return id == kNoKeyword ? -2 : id;
}

// Decodes a JPEG image into an image buffer of the thread; null without data.
uint8_t* DecodeDct(const SFilterContext* c, const uint8_t* in, size_t n, size_t* produced) {
  // Without a decoder, a tolerant parser gets null and can carry on; otherwise error 28 is raised
  // with the parser's offset.
  if (g_dct.read_header == nullptr || g_dct.decode == nullptr) {
    if (c->parser != nullptr && (c->parser->flags & kParseTolerateFilters))
      return nullptr;
    RaisePDFErrorNum(28, c->parser != nullptr ? static_cast<int>(c->parser->Offset()) : 0);
  }
  const int family = ColourFamilyId(c->dict);
  if (family == -1)
    return nullptr;
  const bool cmyk = family == 68 || family == 38;
  const bool keep = cmyk || family == 131;
  int32_t width = 0, height = 0, components = 0;
  if (!g_dct.read_header(in, n, keep, &width, &height, &components) || width <= 0 || height <= 0 ||
      components <= 0 || components > 4)
    return nullptr;
  // The pixel block is sized from the header: check it against the limit before allocating.
  const uint64_t row_bytes = (uint64_t(width) * uint64_t(components) * 8 + 31) / 32 * 4;
  const uint64_t total = row_bytes * uint64_t(height);
  if (total > c->limit)
    RaisePDFError(75, "DecodeDCT");
  auto* pixels = static_cast<uint8_t*>(PDFAlloc(static_cast<size_t>(total) + 1));
  int32_t model = 0;
  if (!g_dct.decode(in, n, keep, pixels, static_cast<size_t>(row_bytes), &model)) {
    PDFFree(pixels);
    return nullptr;
  }
  // Packed rows: close up the padding.
  const size_t packed = static_cast<size_t>(width) * static_cast<size_t>(components);
  // Rows were decoded at a 4-byte boundary: 5 pixels of 3 components take 15 bytes in a row of 16,
  // so row 1 moves from 16 to 15. Going upwards keeps rows not yet moved intact, and memmove is
  // needed because the ranges can overlap.
  for (int32_t y = 1; y < height; ++y)
    std::memmove(pixels + y * packed, pixels + y * row_bytes, packed);
  *produced = packed * static_cast<size_t>(height);
  // Four-component samples are inverted, 0 becoming 255, unless the decoder reported colour model
  // 5.
  if (cmyk && components == 4 && model != 5)
    for (size_t i = 0; i < *produced; ++i)
      pixels[i] = static_cast<uint8_t>(255 - pixels[i]);
  return pixels;
}

// The JBIG2Globals stream among the filter's parameters, counted once more for the caller;
// null when the entry is missing or is not a stream. A reference the parser left unresolved is
// loaded through its object table.
SPDFObject* Jbig2Globals(const SFilterContext* c, const SDictObj* parms) {
  if (parms == nullptr)
    return nullptr;
  static const char kKey[] = "JBIG2Globals";
  // The key is compared as text, and the first entry that matches settles the result, even when
  // its value is not a stream.
  for (SDictEntry* e : parms->entries) {
    if (e->key == nullptr || e->key_length != sizeof(kKey) - 1 ||
        std::memcmp(e->key, kKey, sizeof(kKey) - 1) != 0)
      continue;
    SPDFObject* v = e->value;
    if (v != nullptr && v->type == kObjRef) {
      SPDFObject* target = static_cast<SIndirectObj*>(v)->target;
      if (target != nullptr && target->type == kObjStream) {
        v = target;
      } else if (target != nullptr && c->parser != nullptr && c->parser->object_table != nullptr) {
        // A loaded object already carries a reference for its receiver, so it is returned without
        // AddRef, and released here if it is no stream.
        SPDFObject* loaded =
            c->parser->object_table->LoadObject(target->number, target->generation);
        if (loaded != nullptr && loaded->type == kObjStream)
          return loaded;
        ReleaseObject(loaded);
        return nullptr;
      }
    }
    if (v == nullptr || v->type != kObjStream)
      return nullptr;
    // Matched by the ReleaseObject in DecodeJbig2; without it that call would take away the
    // dictionary's own reference.
    v->AddRef();
    return v;
  }
  return nullptr;
}

bool DecodeJbig2(SFilterContext* c,
                 const SFilterRecord* f,
                 const uint8_t* in,
                 size_t n,
                 SByteSink* out) {
  if (g_jbig2 == nullptr)
    return false;
  SPDFObject* globals = Jbig2Globals(c, f->parms);
  const uint8_t* g = nullptr;
  size_t gn = 0;
  if (globals != nullptr) {
    const auto* stream = static_cast<const SStreamObj*>(globals);
    g = stream->data;
    gn = stream->data != nullptr ? stream->data_length : 0;
  }
  IJbig2Page* page;
  try {
    page = g_jbig2(in, n, g, gn, c->limit, f->width > 0 ? uint32_t(f->width) : 0,
                   f->height > 0 ? uint32_t(f->height) : 0);
  } catch (...) {
    ReleaseObject(globals);
    throw;
  }
  // The globals are let go before the page is read, so a registered decoder must not return a page
  // that depends on their bytes.
  ReleaseObject(globals);
  if (page == nullptr)
    return false;
  try {
    if (page->OverLimit())
      RaisePDFError(75, "DecodeJBIG2");
    // Truncation is no failure: the note goes to the context and the part that was drawn is still
    // delivered.
    if (page->Truncated())
      c->damage =
          "its JBIG2 data end inside a segment; the image lacks what the rest would have drawn";
    const int64_t bytes = int64_t(page->Height()) * int64_t(page->RowBytes());
    if (page->HasPage() && bytes > 0 && page->Rows() != nullptr) {
      // JBIG2 codes black as 1; the filter gives image samples, in which 0 is black (a
      // DeviceGray sample, and the painted sample of an image mask).
      const uint8_t* rows = page->Rows();
      uint8_t* dst = out->Reserve(static_cast<size_t>(bytes));
      for (size_t i = 0; i < static_cast<size_t>(bytes); ++i)
        dst[i] = static_cast<uint8_t>(~rows[i]);
      out->Commit(static_cast<size_t>(bytes));
    }
  } catch (...) {
    delete page;
    throw;
  }
  delete page;
  // A page without rows leaves the sink empty and counts as a failure, which makes the chain
  // return null.
  return out->size() != 0;
}

}  // namespace

// ---- the chain ----

uint8_t* RunFilterChain(SFilterContext* c, const uint8_t* raw, size_t n, size_t* decoded) {
  TFilterList* list = c->dict->filters;
  const uint32_t count = list->Count();
  if (count > kMaxFilters)
    RaisePDFErrorNum(28, c->parser != nullptr ? static_cast<int>(c->parser->Offset()) : 0);
  SByteSink first(c->limit);
  // Without filters the bytes are still copied, under the same limit, so the caller owns the
  // result in either case.
  if (count == 0) {
    first.Put(raw, n);
    return first.Take(decoded);
  }
  const uint8_t* input = raw;
  size_t input_length = n;
  uint8_t* held = nullptr;  // the previous stage's output
  // Frees the last stage's output on every way out, by exception or by null. It holds the address
  // of `held`, so it sees the block current at that moment.
  struct Holder {
    uint8_t** p;
    ~Holder() { PDFFree(*p); }
  } holder{&held};
  for (uint32_t i = 0; i < count; ++i) {
    SFilterRecord* f = list->At(i);
    // DecodeJbig2 takes the image size from the record, so it is filled in before the stage runs.
    f->width = c->dict->width;
    f->height = c->dict->height;
    // The limit applies to each stage's output by itself, not to their sum.
    SByteSink out(c->limit);
    bool ok = true;
    switch (f->id) {
      case kKwA85:
      case kKwASCII85Decode:
        DecodeASCII85(input, input_length, &out);
        break;
      case kKwAHx:
      case kKwASCIIHexDecode:
        DecodeASCIIHex(input, input_length, &out);
        break;
      case kKwRLE:
      case kKwRunLengthDecode:
        DecodeRunLength(input, input_length, &out);
        break;
      case kKwFl:
      case kKwFlateDecode:
      case kKwLZW:
      case kKwLZWDecode: {
        SPredictorParms parms;
        ReadPredictorParms(f->parms, &parms);
        if (f->id == kKwFl || f->id == kKwFlateDecode)
          ok = DecodeFlate(input, input_length, &out);
        else
          ok = DecodeLZW(input, input_length, parms.early_change, &out);
        // The prediction was applied before compression, so it is undone after it, and only if
        // decompression succeeded.
        if (ok)
          ApplyPredictor(parms, &out);
        break;
      }
      case kKwCCF:
      case kKwCCITTFaxDecode: {
        SCcittParms parms;
        ReadCcittParms(f->parms, c->dict->height, &parms);
        ok = DecodeCCITT(input, input_length, parms, &out);
        break;
      }
      case kKwDCT:
      case kKwDCTDecode: {
        size_t produced = 0;
        uint8_t* pixels = DecodeDct(c, input, input_length, &produced);
        if (pixels == nullptr)
          return nullptr;
        try {
          out.Put(pixels, produced);
        } catch (...) {
          PDFFree(pixels);
          throw;
        }
        PDFFree(pixels);
        break;
      }
      case kKwJBIG2Decode:
        ok = DecodeJbig2(c, f, input, input_length, &out);
        break;
      case kKwStandard: {
        TStdDecryptor* d = c->dict->decryptor;
        // With no decryptor the data pass through unchanged. Otherwise the object and generation
        // numbers go along, and the output has the length of the input.
        if (d == nullptr) {
          out.Put(input, input_length);
          break;
        }
        uint8_t* dst = out.Reserve(input_length);
        d->DecryptStream(c->number, c->generation, input, input_length, dst);
        out.Commit(input_length);
        break;
      }
      default:
        if (c->parser != nullptr && (c->parser->flags & kParseTolerateFilters))
          return nullptr;
        RaisePDFErrorNum(28, c->parser != nullptr ? static_cast<int>(c->parser->Offset()) : 0);
    }
    if (!ok)
      return nullptr;
    // The old block was this stage's input, so it can be freed only now that the stage is done.
    // For the first stage it is null and the raw data stay with the caller.
    PDFFree(held);
    held = out.Take(&input_length);
    input = held;
  }
  uint8_t* result = held;
  // Clearing `held` keeps the holder from freeing the block that is being returned.
  held = nullptr;
  *decoded = input_length;
  return result;
}

}  // namespace pdf
