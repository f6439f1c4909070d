/*
 * Turns rows of pixels into a PNG stream: signature, header chunks, one IDAT and the end chunk.
 * WriteHeader fixes the layout and picks one of two paths; WriteRow then takes the rows from top
 * to bottom, and Finish comes last. The plain path filters a row, adds it to the Adler sum and
 * deflates it straight to the output. The parallel path gathers rows into blocks, hands them to a
 * pool and writes the results in submission order, joining their checksums. Chunk lengths are
 * patched afterwards, so the output must be seekable.
 */
#include "imaging/formats/png/PngWriter.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/StreamCrc32.h"
#include "imaging/formats/png/PngBlockDeflate.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/formats/png/PngRows.h"

namespace glib {

namespace {
constexpr uInt kDeflateBuffer = 65535;
constexpr size_t kWindow = 32768;
constexpr size_t kDefaultBlock = size_t{1} << 20;
constexpr uint64_t kBlockMultiple = 12;

// The CPUs this thread may run on (1 when that cannot be told).
unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) != 0) {
    return 1;
  }
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace

// The results are the colour types of the PNG standard; -1 marks a layout the writer refuses. The
// bit depth is not part of the result: WriteHeader takes it from BitsPerSample.
int PngColorTypeOf(EFormat target) {
  switch (target) {
    case EFormat::kGray1:
    case EFormat::kGray2:
    case EFormat::kGray4:
    case EFormat::kGray8:
    case EFormat::kGray16:
      return 0;
    case EFormat::kIndexed1:
    case EFormat::kIndexed2:
    case EFormat::kIndexed4:
    case EFormat::kIndexed8:
      return 3;
    case EFormat::kRgb24:
    case EFormat::kRgb48:
      return 2;
    case EFormat::kGrayAlpha16:
    case EFormat::kGrayAlpha32:
      return 4;
    case EFormat::kRgba32:
    case EFormat::kRgba64:
      return 6;
    default:
      return -1;
  }
}

// A level outside 1 to 9, 0 included, becomes 5. Big-endian mode is set on the caller's stream
// because PNG stores its integers that way; the length, type and CRC writes depend on it.
XNGWriter::XNGWriter(VStream* output, int level)
    : output_(output), level_(level >= 1 && level <= 9 ? level : 5) {
  output_->set_big_endian(true);
}

XNGWriter::~XNGWriter() {
  if (deflateOpen_) {
    deflateEnd(&zs_);
  }
}

bool XNGWriter::BeginChunk(uint32_t type) {
  chunkStart_ = output_->Tell();
  output_->WriteU32(0);
  output_->WriteU32(type);
  return !output_->HasError();
}

// Reads the chunk back from the output to compute its CRC, so the stream must be readable too. For
// the 13 data bytes of IHDR, end is chunkStart_ + 21 and the CRC runs over 17 bytes.
bool XNGWriter::EndChunk() {
  // The CRC covers the type and the data, not the length patched below.
  const uint64_t end = output_->Tell();
  uint32_t crc = 0;
  const bool read_back = StreamCrc32(output_, chunkStart_ + 4, end - chunkStart_ - 4, &crc);
  return output_->SetPos(end) && EndChunkWithCrc(crc) && read_back;
}

// Needs the position to be at the end of the data. The length is the distance from the start less
// 8 for the length and type fields, 21 - 8 = 13 for IHDR.
bool XNGWriter::EndChunkWithCrc(uint32_t crc) {
  const uint64_t end = output_->Tell();
  if (!output_->SetPos(chunkStart_)) {
    return false;
  }
  output_->WriteU32(static_cast<uint32_t>(end - chunkStart_ - 8));
  if (!output_->SetPos(end)) {
    return false;
  }
  output_->WriteU32(crc);
  return !output_->HasError();
}

bool XNGWriter::WriteChunk(uint32_t type, const void* data, uint32_t length) {
  if (!BeginChunk(type)) {
    return false;
  }
  if (length > 0 && output_->Write(data, 1, length) != length) {
    return false;
  }
  return EndChunk();
}

bool XNGWriter::StartDeflate() {
  zbuffer_.reset(new (std::nothrow) uint8_t[kDeflateBuffer]);
  // Window bits of -15 select raw deflate with a 32 KiB window: zlib adds neither header nor Adler
  // trailer, and the row writers supply both.
  if (!zbuffer_ || deflateInit2(&zs_, level_, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return false;
  }
  deflateOpen_ = true;
  return true;
}

bool XNGWriter::Deflate(const uint8_t* data, size_t length, bool finish) {
  zs_.next_in = const_cast<Bytef*>(data);
  zs_.avail_in = static_cast<uInt>(length);
  for (;;) {
    zs_.next_out = zbuffer_.get();
    zs_.avail_out = kDeflateBuffer;
    const int rc = deflate(&zs_, finish ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_STREAM_ERROR) {
      return false;
    }
    const size_t produced = kDeflateBuffer - zs_.avail_out;
    if (produced > 0 && output_->Write(zbuffer_.get(), 1, produced) != produced) {
      return false;
    }
    // A full output buffer can mean that zlib holds more, so without finish the loop ends only
    // when the input is used up and room is left. The extra call this may cost can return
    // Z_BUF_ERROR, which is harmless and not treated as a failure.
    if (finish ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0)) {
      return true;
    }
  }
}

PNGWriter::PNGWriter(VStream* output, int level) : XNGWriter(output, level) {}

PNGWriter::~PNGWriter() = default;

// Has to come before WriteHeader, which reads these settings. One thread, or 0 raised to 1,
// selects the plain path; a block size of 0 leaves the choice to WriteHeader.
void PNGWriter::SetParallelDeflate(unsigned threads, size_t block_bytes) {
  threads_ = std::max(threads, 1u);
  // zlib counts a block's input in 32 bits.
  blockBytes_ = std::min<size_t>(block_bytes, size_t{1} << 30);
  blockBytesChosen_ = block_bytes != 0;
}

ERetcode PNGWriter::WriteHeader(uint32_t width,
                                uint32_t height,
                                EFormat target,
                                const uint32_t* palette,
                                float x_dpi,
                                float y_dpi,
                                bool write_software) {
  const int color_type = PngColorTypeOf(target);
  if (color_type < 0 || width == 0 || height == 0) {
    return kUNSF;
  }
  bitsPerSample_ = BitsPerSample(target);
  samples_ = SamplesPerPixel(target);
  bitsPerPixel_ = bitsPerSample_ * samples_;
  width_ = width;
  height_ = height;
  const uint64_t row_bytes = (uint64_t{width} * bitsPerPixel_ + 7) / 8;
  if (row_bytes > 0x7FFFFFF0) {
    return kOMEM;
  }
  rowBytes_ = static_cast<uint32_t>(row_bytes);
  // Two rows, each with its filter byte: the current one, then the previous one, which is zeroed
  // because PNG filters the first row against a row of zeros.
  rows_.reset(new (std::nothrow) uint8_t[2 * size_t{rowBytes_} + 2]);
  if (!rows_) {
    return kOMEM;
  }
  std::memset(rows_.get() + rowBytes_ + 1, 0, rowBytes_ + 1);
  filter_ = bitsPerPixel_ < 8 ? 0 : 4;
  rowsWritten_ = 0;
  adler_ = 1;
  if (threads_ == 0) {
    threads_ = std::min(UsableCpus(), 16u);
  }
  const uint64_t filtered_bytes = (uint64_t{rowBytes_} + 1) * height;
  if (!blockBytesChosen_) {
    // At most 1 MiB each, in a count that is a multiple of 12, so that with 2, 3, 4 or 6
    // threads no thread idles through a short last round, and the bytes do not depend on
    // the number of CPUs.
    blockBytes_ = kDefaultBlock;
    if (filtered_bytes >= 2 * uint64_t{kDefaultBlock}) {
      // 30 MiB of filtered data makes 30 blocks, rounded up to 36, with 873,814 bytes each.
      uint64_t blocks = (filtered_bytes + kDefaultBlock - 1) / kDefaultBlock;
      blocks = (blocks + kBlockMultiple - 1) / kBlockMultiple * kBlockMultiple;
      blockBytes_ = static_cast<size_t>((filtered_bytes + blocks - 1) / blocks);
    }
  }
  // The blocks in flight, each with its context rows and compressed output, must stay well
  // within the decoder limit; rows so long that they would not are written one at a time.
  // The count assumed is that of the most threads, so that the choice, and the bytes, do not
  // depend on the machine.
  const uint64_t stride = uint64_t{rowBytes_} + 1;
  const uint64_t block_rows =
      (blockBytes_ + rowBytes_) / stride + (kWindow + rowBytes_) / stride + 1;
  const uint64_t in_flight_bytes = (2 * uint64_t{16} + 2) * block_rows * stride * 2;
  parallel_ = threads_ >= 2 && filtered_bytes >= 2 * uint64_t{blockBytes_} &&
              rowBytes_ < (uint32_t{1} << 30) && in_flight_bytes <= DecoderByteLimit() / 2;
  if (parallel_) {
    // The pool is given bare pointers to the blocks, so it goes before inFlight_, which owns them.
    pool_.reset();
    inFlight_.clear();
    filling_.reset();
    failed_ = false;
    history_.clear();
    historyRows_ = 0;
    blockRows_ = 0;
    // Enough rows to fill deflate's 32 KiB window, plus one: with 3000-byte rows, 35768 / 3001
    // gives 11, and 1 more makes 12.
    contextRows_ = static_cast<uint32_t>((kWindow + rowBytes_) / (rowBytes_ + 1)) + 1;
    PngBlockFormat format;
    format.rowBytes = rowBytes_;
    format.bitsPerPixel = bitsPerPixel_;
    format.filter = filter_;
    format.level = level_;
    try {
      pool_ = std::make_unique<PngDeflatePool>(format, threads_);
    } catch (const std::bad_alloc&) {
      return kOMEM;
    }
  }

  if (output_->Write(kPngSignature, 1, 8) != 8) {
    return kWERR;
  }
  uint8_t ihdr[13];
  const auto put32 = [](uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
  };
  put32(ihdr, width);
  put32(ihdr + 4, height);
  ihdr[8] = static_cast<uint8_t>(bitsPerSample_);
  ihdr[9] = static_cast<uint8_t>(color_type);
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  if (!WriteChunk(PngChunkType("IHDR"), ihdr, 13)) {
    return kWERR;
  }
  if (color_type == 3) {
    const uint32_t entries = 1u << bitsPerSample_;
    uint8_t plte[768];
    for (uint32_t i = 0; i < entries; ++i) {
      // Takes bytes 0 to 2 as they lie in memory, so red must be in the first byte. At 8 bits, 256
      // entries fill plte exactly.
      std::memcpy(plte + 3 * size_t{i}, &palette[i], 3);
    }
    if (!WriteChunk(PngChunkType("PLTE"), plte, 3 * entries)) {
      return kWERR;
    }
  }
  // PNG wants tRNS after PLTE and before IDAT, so the table has to be filled before WriteHeader is
  // called.
  if (transparencyLength > 0 &&
      !WriteChunk(PngChunkType("tRNS"), transparency, static_cast<uint32_t>(transparencyLength))) {
    return kWERR;
  }
  uint8_t phys[9];
  // Pixels per metre: PNG takes 0 .. 2^31 - 1; a resolution from a job's settings can be any
  // float, so it is clamped there (no number gives 0).
  auto per_metre = [](double dpi) {
    // 96 dpi gives 3779.53 + 0.5, cut to 3780; the comparison of ppm with itself fails for a NaN
    // only.
    const double ppm = dpi / 0.0254 + 0.5;
    return ppm == ppm ? static_cast<uint32_t>(std::clamp(ppm, 0.0, 2147483647.0)) : 0u;
  };
  put32(phys, per_metre(x_dpi));
  put32(phys + 4, per_metre(y_dpi));
  phys[8] = 1;
  if (!WriteChunk(PngChunkType("pHYs"), phys, 9)) {
    return kWERR;
  }
  if (write_software) {
    char text[64] = "Software";
    const size_t key = std::strlen(text) + 1;
    std::memcpy(text + key, kProducerText, sizeof(kProducerText) - 1);
    if (!WriteChunk(PngChunkType("tEXt"), text,
                    static_cast<uint32_t>(key + sizeof(kProducerText) - 1))) {
      return kWERR;
    }
  }
  return kRCOK;
}

// A 16-bit row is swapped to big-endian in the caller's buffer, so its contents differ after the
// call. The first row opens IDAT and the last one closes it; a row beyond the height gets kBADA.
ERetcode PNGWriter::WriteRow(uint8_t* row) {
  if (rowsWritten_ >= height_) {
    return kBADA;
  }
  if (bitsPerSample_ == 16) {
    for (uint32_t i = 0; i + 1 < rowBytes_; i += 2) {
      std::swap(row[i], row[i + 1]);
    }
  }
  static const uint8_t kHeader[2] = {0x78, 0xDA};
  if (rowsWritten_ == 0) {
    if (!BeginChunk(PngChunkType("IDAT")) || (!parallel_ && !StartDeflate()) ||
        output_->Write(kHeader, 1, 2) != 2) {
      return kWERR;
    }
  }
  const bool last = rowsWritten_ + 1 == height_;
  if (parallel_) {
    if (rowsWritten_ == 0) {
      static const uint8_t kType[4] = {'I', 'D', 'A', 'T'};
      // The CRC is carried along from the chunk type and zlib header on, so the finished IDAT need
      // not be read back.
      idatCrc_ = static_cast<uint32_t>(crc32(crc32(0, kType, 4), kHeader, 2));
    }
    return WriteRowParallel(row, last);
  }
  uint8_t* current = rows_.get();
  uint8_t* previous = rows_.get() + rowBytes_ + 1;
  current[0] = filter_;
  std::memcpy(current + 1, row, rowBytes_);
  PngFilterRow(current + 1, previous + 1, rowBytes_, bitsPerPixel_, filter_);
  adler_ = static_cast<uint32_t>(adler32(adler_, current, rowBytes_ + 1));
  if (!Deflate(current, rowBytes_ + 1, false) || (last && !Deflate(nullptr, 0, true))) {
    return kWERR;
  }
  // Filters refer to the unfiltered row above, and current was filtered in place, so the copy
  // comes from row.
  std::memcpy(previous + 1, row, rowBytes_);
  if (++rowsWritten_ == height_) {
    output_->WriteU32(adler_);
    if (!EndChunk()) {
      return kWERR;
    }
  }
  return kRCOK;
}

ERetcode PNGWriter::WriteRowParallel(const uint8_t* row, bool last) {
  // After a failure the stream is broken: every later row fails too.
  if (failed_) {
    return kWERR;
  }
  if (!filling_ && !StartBlock()) {
    failed_ = true;
    return kOMEM;
  }
  // StartBlock made room for the block's rows.
  const size_t stride = size_t{rowBytes_} + 1;
  uint8_t* slot = filling_->raw.data() + filling_->rawSize;
  slot[0] = filter_;
  std::memcpy(slot + 1, row, rowBytes_);
  filling_->rawSize += stride;
  ++blockRows_;
  ++rowsWritten_;
  // Set ahead of the steps that can fail, so that an early return among them leaves the writer
  // failed; cleared again once they succeed.
  failed_ = true;
  // blockRows_ leaves out the context rows. With 3001-byte strides and 1 MiB blocks, 349 rows are
  // 1,047,349 bytes, so the block goes out at row 350.
  if ((last || uint64_t{blockRows_} * stride >= blockBytes_ ||
       filling_->rawSize + stride > filling_->raw.capacity()) &&
      !FlushBlock(last)) {
    return kWERR;
  }
  while (last && !inFlight_.empty()) {
    if (!WriteOldestBlock()) {
      return kWERR;
    }
  }
  failed_ = false;
  if (!last) {
    return kRCOK;
  }
  // Put together by hand because the same four bytes also enter the CRC.
  uint8_t adler[4] = {static_cast<uint8_t>(adler_ >> 24), static_cast<uint8_t>(adler_ >> 16),
                      static_cast<uint8_t>(adler_ >> 8), static_cast<uint8_t>(adler_)};
  if (output_->Write(adler, 1, 4) != 4) {
    return kWERR;
  }
  return EndChunkWithCrc(static_cast<uint32_t>(crc32(idatCrc_, adler, 4))) ? kRCOK : kWERR;
}

bool PNGWriter::StartBlock() {
  std::unique_ptr<PngBlock> block;
  try {
    if (spare_.empty()) {
      block = std::make_unique<PngBlock>();
    } else {
      block = std::move(spare_.back());
      spare_.pop_back();
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  const size_t rows = (blockBytes_ + rowBytes_) / (size_t{rowBytes_} + 1);
  const uint64_t bytes = (uint64_t{historyRows_} + rows) * (uint64_t{rowBytes_} + 1);
  // The block buffer holds rows of the image being written, so it obeys the limit that
  // bounds any decoded image: a row the readers would refuse is not buffered here either.
  if (!WithinDecoderLimit(bytes) || !block->raw.Reserve(static_cast<size_t>(bytes), 0, true)) {
    return false;
  }
  if (!history_.empty()) {
    std::memcpy(block->raw.data(), history_.data(), history_.size());
  }
  block->rawSize = history_.size();
  block->contextRows = historyRows_;
  // Rows before the context: its first row only serves as the previous row.
  block->contextHasPrior = rowsWritten_ > historyRows_;
  blockRows_ = 0;
  filling_ = std::move(block);
  return true;
}

bool PNGWriter::FlushBlock(bool last) {
  // The next block's context: the last rows so far, as many as a context holds.
  const size_t stride = size_t{rowBytes_} + 1;
  // rawSize includes the block's own context, so after a short block the kept rows can reach back
  // into earlier ones.
  const size_t keep = std::min<size_t>(filling_->rawSize / stride, contextRows_);
  try {
    const uint8_t* end = filling_->raw.data() + filling_->rawSize;
    history_.assign(end - keep * stride, end);
    // The slot is made before the move and Submit, so running out of memory here cannot strand a
    // block the pool is already using.
    inFlight_.push_back(nullptr);
  } catch (const std::bad_alloc&) {
    return false;
  }
  historyRows_ = static_cast<uint32_t>(keep);
  filling_->last = last;
  PngBlock* block = filling_.get();
  inFlight_.back() = std::move(filling_);
  pool_->Submit(block);
  // Twice the threads in flight, so that the workers stay busy while the oldest is written.
  while (inFlight_.size() > 2 * size_t{threads_}) {
    if (!WriteOldestBlock()) {
      return false;
    }
  }
  return true;
}

// Takes blocks in the order they were submitted, because the compressed pieces must follow each
// other and the combined sums depend on that order. Wait has to return before the block's results
// are read. The Adler sum counts filtered bytes and the CRC compressed ones, hence the two
// lengths.
bool PNGWriter::WriteOldestBlock() {
  std::unique_ptr<PngBlock> block = std::move(inFlight_.front());
  inFlight_.pop_front();
  pool_->Wait(block.get());
  if (!block->ok) {
    return false;
  }
  adler_ = static_cast<uint32_t>(
      adler32_combine(adler_, block->adler, static_cast<z_off_t>(block->filteredLength)));
  idatCrc_ = static_cast<uint32_t>(
      crc32_combine(idatCrc_, block->crc, static_cast<z_off_t>(block->outSize)));
  const bool written =
      block->outSize == 0 || output_->Write(block->out.data(), 1, block->outSize) == block->outSize;
  try {
    spare_.push_back(std::move(block));
  } catch (const std::bad_alloc&) {
    // The block's buffers are only a cache.
  }
  return written;
}

// Writes the end chunk only; the last WriteRow has already closed IDAT, so call this after it.
ERetcode PNGWriter::Finish() {
  return WriteChunk(PngChunkType("IEND"), nullptr, 0) ? kRCOK : kWERR;
}

}  // namespace glib
