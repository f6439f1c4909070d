#include "imaging/formats/png/PngWriter.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "imaging/base/StreamCrc32.h"
#include "imaging/formats/png/PngReader.h"
#include "imaging/formats/png/PngRows.h"

namespace glib {

namespace {
constexpr uInt kDeflateBuffer = 65535;
constexpr size_t kWindow = 32768;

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

bool XNGWriter::EndChunk() {
  const uint64_t end = output_->Tell();
  if (!output_->SetPos(chunkStart_)) {
    return false;
  }
  output_->WriteU32(static_cast<uint32_t>(end - chunkStart_ - 8));
  uint32_t crc = 0;
  const bool read_back = StreamCrc32(output_, chunkStart_ + 4, end - chunkStart_ - 4, &crc);
  if (!output_->SetPos(end)) {
    return false;
  }
  output_->WriteU32(crc);
  return read_back && !output_->HasError();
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
    if (finish ? rc == Z_STREAM_END : (zs_.avail_in == 0 && zs_.avail_out != 0)) {
      return true;
    }
  }
}

void PNGWriter::SetParallelDeflate(unsigned threads, size_t block_bytes) {
  threads_ = std::max(threads, 1u);
  blockBytes_ = std::max<size_t>(block_bytes, 1);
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
  parallel_ = threads_ >= 2 && (uint64_t{rowBytes_} + 1) * height >= 2 * uint64_t{blockBytes_};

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
      std::memcpy(plte + 3 * i, &palette[i], 3);
    }
    if (!WriteChunk(PngChunkType("PLTE"), plte, 3 * entries)) {
      return kWERR;
    }
  }
  if (transparencyLength > 0 &&
      !WriteChunk(PngChunkType("tRNS"), transparency, static_cast<uint32_t>(transparencyLength))) {
    return kWERR;
  }
  uint8_t phys[9];
  // Pixels per metre: PNG takes 0 .. 2^31 - 1; a resolution from a job's settings can be any
  // float, so it is clamped there (no number gives 0).
  auto per_metre = [](double dpi) {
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

ERetcode PNGWriter::WriteRow(uint8_t* row) {
  if (rowsWritten_ >= height_) {
    return kBADA;
  }
  if (bitsPerSample_ == 16) {
    for (uint32_t i = 0; i + 1 < rowBytes_; i += 2) {
      std::swap(row[i], row[i + 1]);
    }
  }
  uint8_t* current = rows_.get();
  uint8_t* previous = rows_.get() + rowBytes_ + 1;
  current[0] = filter_;
  std::memcpy(current + 1, row, rowBytes_);
  PngFilterRow(current + 1, previous + 1, rowBytes_, bitsPerPixel_, filter_);
  if (rowsWritten_ == 0) {
    static const uint8_t kHeader[2] = {0x78, 0xDA};
    if (!BeginChunk(PngChunkType("IDAT")) || (!parallel_ && !StartDeflate()) ||
        output_->Write(kHeader, 1, 2) != 2) {
      return kWERR;
    }
  }
  const bool last = rowsWritten_ + 1 == height_;
  if (parallel_) {
    try {
      block_.insert(block_.end(), current, current + rowBytes_ + 1);
    } catch (const std::bad_alloc&) {
      return kOMEM;
    }
    if ((last || block_.size() >= blockBytes_) && !FlushBlock(last)) {
      return kWERR;
    }
  } else {
    adler_ = static_cast<uint32_t>(adler32(adler_, current, rowBytes_ + 1));
    if (!Deflate(current, rowBytes_ + 1, false) || (last && !Deflate(nullptr, 0, true))) {
      return kWERR;
    }
  }
  std::memcpy(previous + 1, row, rowBytes_);
  if (++rowsWritten_ == height_) {
    while (!inFlight_.empty()) {
      if (!WriteOldestBlock()) {
        return kWERR;
      }
    }
    output_->WriteU32(adler_);
    if (!EndChunk()) {
      return kWERR;
    }
  }
  return kRCOK;
}

namespace {

// Deflates one block of a parallel stream: raw deflate primed with the data before it, ending
// on a byte boundary (or with the final block for the last one).
template <typename Block>
Block DeflateBlock(const std::vector<uint8_t>& input,
                   const std::vector<uint8_t>& dictionary,
                   int level,
                   bool last) {
  Block out;
  out.length = input.size();
  out.adler = static_cast<uint32_t>(adler32(1, input.data(), static_cast<uInt>(input.size())));
  z_stream zs{};
  if (deflateInit2(&zs, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return out;
  }
  bool ok =
      dictionary.empty() ||
      deflateSetDictionary(&zs, dictionary.data(), static_cast<uInt>(dictionary.size())) == Z_OK;
  try {
    out.data.resize(deflateBound(&zs, static_cast<uLong>(input.size())) + 64);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  zs.next_in = const_cast<Bytef*>(input.data());
  zs.avail_in = static_cast<uInt>(input.size());
  size_t produced = 0;
  while (ok) {
    zs.next_out = out.data.data() + produced;
    zs.avail_out = static_cast<uInt>(out.data.size() - produced);
    const int rc = deflate(&zs, last ? Z_FINISH : Z_SYNC_FLUSH);
    produced = out.data.size() - zs.avail_out;
    if (rc == Z_STREAM_ERROR) {
      ok = false;
    } else if (last ? rc == Z_STREAM_END : (zs.avail_in == 0 && zs.avail_out != 0)) {
      break;
    } else {
      try {
        out.data.resize(out.data.size() * 2);
      } catch (const std::bad_alloc&) {
        ok = false;
      }
    }
  }
  deflateEnd(&zs);
  out.data.resize(produced);
  out.ok = ok;
  return out;
}

}  // namespace

bool PNGWriter::FlushBlock(bool last) {
  // Twice the threads in flight, so the threads stay busy while the oldest block is awaited.
  if (inFlight_.size() >= 2 * size_t{threads_} && !WriteOldestBlock()) {
    return false;
  }
  std::vector<uint8_t> input;
  std::vector<uint8_t> dictionary = std::move(dictionary_);
  try {
    // The next block's dictionary: the last 32 KiB of everything deflated so far.
    if (block_.size() >= kWindow) {
      dictionary_.assign(block_.end() - kWindow, block_.end());
    } else {
      const size_t keep = std::min(dictionary.size(), kWindow - block_.size());
      dictionary_.assign(dictionary.end() - static_cast<std::ptrdiff_t>(keep), dictionary.end());
      dictionary_.insert(dictionary_.end(), block_.begin(), block_.end());
    }
    input.reserve(blockBytes_ + rowBytes_ + 1);
  } catch (const std::bad_alloc&) {
    return false;
  }
  std::swap(input, block_);
  // Shared, not moved, so that the job is still whole when no thread can be started for it.
  struct Work {
    std::vector<uint8_t> input;
    std::vector<uint8_t> dictionary;
  };
  std::shared_ptr<Work> work;
  try {
    work = std::make_shared<Work>(Work{std::move(input), std::move(dictionary)});
  } catch (const std::bad_alloc&) {
    return false;
  }
  const int level = level_;
  const auto job = [work, level, last] {
    return DeflateBlock<DeflatedBlock>(work->input, work->dictionary, level, last);
  };
  try {
    inFlight_.push_back(std::async(std::launch::async, job));
  } catch (const std::system_error&) {
    // No thread to be had: the block is deflated when it is written.
    inFlight_.push_back(std::async(std::launch::deferred, job));
  }
  return true;
}

bool PNGWriter::WriteOldestBlock() {
  DeflatedBlock block = inFlight_.front().get();
  inFlight_.pop_front();
  if (!block.ok) {
    return false;
  }
  adler_ = static_cast<uint32_t>(
      adler32_combine(adler_, block.adler, static_cast<z_off_t>(block.length)));
  return block.data.empty() ||
         output_->Write(block.data.data(), 1, block.data.size()) == block.data.size();
}

ERetcode PNGWriter::Finish() {
  return WriteChunk(PngChunkType("IEND"), nullptr, 0) ? kRCOK : kWERR;
}

}  // namespace glib
