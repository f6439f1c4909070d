/*
 * Turns the rows of a page into strip or tile bytes, with a codec object chosen by Compression
 * number. The writer calls Begin once per page, then Encode for a row and EndStrip where a strip
 * ends. Uncompressed and PackBits rows report their size at once; the LZW, Flate and fax coders
 * stream their output and measure a strip by two stream positions; JBIG and JPEG buffer the rows
 * and code them in EndStrip. Begin may change the page's tags, so it has to run before the writer
 * reserves the directory.
 */
#include "imaging/tiff/write/Encoders.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/PixelFormat.h"
#include "imaging/codec/CheckSamplingFactors.h"
#include "imaging/jpeg/Saver.h"
#include "imaging/tiff/JBIGRequest.h"
#include "imaging/tiff/write/Writer.h"

namespace glib::Libtiff {

namespace {

uint64_t Tag(const Writer& writer, uint32_t tag, uint64_t fallback) {
  const IFDItemW* item = writer.FindItem(tag);
  return item != nullptr && item->size != 0 ? item->GetUInt(0) : fallback;
}

// The predictor routine for the page's samples, or none without Predictor 2.
void ChoosePredictor(Writer& writer) {
  // StartImage clears the row routine before Begin runs, so returning here leaves the rows
  // undifferenced.
  if (Tag(writer, 317, 1) != 2) {
    return;
  }
  writer.set_row_routine(writer.bits_per_sample() == 8 ? &HorizontalDifference8
                                                       : &HorizontalDifference16);
}

}  // namespace

// The number is handed on because one class can serve several values: the fax encoder picks its
// mode from it. A null result makes StartImage return kUNSF.
std::unique_ptr<TIFFWriterCodec> MakeEncoder(uint32_t compression, VStream* output) {
  switch (compression) {
    case 1:
      return std::make_unique<UNCEncoder>(compression, output);
    case 2:
    case 3:
    case 4:
    case 32771:
      return std::make_unique<FAXEncoder>(compression, output);
    case 5:
      return std::make_unique<LZWEncoder>(compression, output);
    case 6:
    case 7:
      return std::make_unique<JPEGEncoder>(compression, output);
    case 8:
    case 32946:
      return std::make_unique<FlateEncoder>(compression, output);
    case 32773:
      return std::make_unique<PackbitsEncoder>(compression, output);
    case 34661:
      return std::make_unique<JBIGEncoder>(compression, output);
    default:
      return nullptr;
  }
}

// Greedy packing: runs of 3 to 128 equal bytes become a header and one byte, shorter runs join the
// pending literals. The row A A A B C gives FE A 01 B C, so 5 is returned. Earlier contents of out
// are kept.
size_t PackBitsRow(const uint8_t* row, size_t length, std::vector<uint8_t>& out) {
  const size_t start = out.size();
  size_t literal_start = 0;
  size_t literal_count = 0;
  auto flush_literals = [&]() {
    // A literal header is the count minus 1 and covers at most 128 bytes, so 300 pending literals
    // go out as 128, 128 and 44.
    while (literal_count != 0) {
      const size_t n = std::min<size_t>(literal_count, 128);
      out.push_back(static_cast<uint8_t>(n - 1));
      out.insert(out.end(), row + literal_start, row + literal_start + n);
      literal_start += n;
      literal_count -= n;
    }
  };
  size_t i = 0;
  while (i < length) {
    size_t run = 1;
    while (i + run < length && run < 128 && row[i + run] == row[i]) {
      ++run;
    }
    if (run >= 3) {
      flush_literals();
      // The header is 1 - run as a signed byte: a run of 3 gives -2 (0xFE), one of 128 gives -127
      // (0x81). The cap of 128 keeps out -128, which PackBits defines as no operation.
      out.push_back(static_cast<uint8_t>(1 - static_cast<int>(run)));
      out.push_back(row[i]);
      i += run;
      literal_start = i;
    } else {
      if (literal_count == 0) {
        literal_start = i;
      }
      literal_count += run;
      i += run;
    }
  }
  flush_literals();
  return out.size() - start;
}

bool UNCEncoder::Begin(Writer& /*writer*/) {
  return true;
}

int64_t UNCEncoder::Encode(const uint8_t* row, uint64_t bytes) {
  return output_->Write(row, 1, bytes) == bytes ? static_cast<int64_t>(bytes) : 0;
}

bool PackbitsEncoder::Begin(Writer& /*writer*/) {
  return true;
}

// Packing row by row keeps a run from crossing a row boundary, as TIFF requires. The size is known
// at once and PutRow adds it to the strip's count.
int64_t PackbitsEncoder::Encode(const uint8_t* row, uint64_t bytes) {
  packed_.clear();
  const size_t n = PackBitsRow(row, bytes, packed_);
  return output_->Write(packed_.data(), 1, n) == n ? static_cast<int64_t>(n) : 0;
}

LZWEncoder::LZWEncoder(uint32_t compression, VStream* output)
    : StripEncoder(compression, output), coder_(output) {}

bool LZWEncoder::Begin(Writer& writer) {
  ChoosePredictor(writer);
  in_strip_ = false;
  return true;
}

int64_t LZWEncoder::Encode(const uint8_t* row, uint64_t bytes) {
  // The strip opens with its first row, when the stream stands where its data begins; EndStrip
  // subtracts this position to get the byte count.
  if (!in_strip_) {
    strip_start_ = output_->Tell();
    coder_.Reset(output_);
    in_strip_ = true;
  }
  bool error = false;
  coder_.Encode(row, bytes, &error);
  // -1 tells PutRow to leave the byte count alone; EndStrip stores it once the coder has put out
  // its last codes.
  return error ? 0 : -1;
}

bool LZWEncoder::EndStrip(uint64_t* byte_count) {
  if (!in_strip_) {
    return true;
  }
  in_strip_ = false;
  bool error = false;
  coder_.Finish(&error);
  if (error) {
    return Fail(kWERR);
  }
  *byte_count = output_->Tell() - strip_start_;
  return true;
}

bool FlateEncoder::Begin(Writer& writer) {
  level_ = writer.options().Count() != 0 ? ZlibDeflate::ClampLevel(writer.options()[0]) : 5;
  ChoosePredictor(writer);
  in_strip_ = false;
  return true;
}

int64_t FlateEncoder::Encode(const uint8_t* row, uint64_t bytes) {
  if (!in_strip_) {
    strip_start_ = output_->Tell();
    if (!deflater_.Begin(output_, level_)) {
      Fail(kOMEM);
      return 0;
    }
    in_strip_ = true;
  }
  return deflater_.Write(row, bytes) ? -1 : 0;
}

bool FlateEncoder::EndStrip(uint64_t* byte_count) {
  if (!in_strip_) {
    return true;
  }
  in_strip_ = false;
  // Finish has to come before the position is read, since it puts out what the deflater still
  // holds.
  if (!deflater_.Finish()) {
    return Fail(kWERR);
  }
  *byte_count = output_->Tell() - strip_start_;
  return true;
}

FAXEncoder::FAXEncoder(uint32_t compression, VStream* output)
    : StripEncoder(compression, output), coder_(output) {}

bool FAXEncoder::Begin(Writer& writer) {
  // T4Options: bit 0 selects two-dimensional coding and is used for compression 3 alone; bit 2
  // asks for byte-aligned EOL codes.
  const uint64_t t4 = Tag(writer, 292, 0);
  switch (compression_) {
    case 2:
      mode_ = glib::FAXEncoder::kModifiedHuffman;
      break;
    case 3:
      mode_ = glib::FAXEncoder::kT4OneD | static_cast<int>(t4 & 1);
      break;
    case 4:
      mode_ = glib::FAXEncoder::kT6;
      break;
    default:
      mode_ = glib::FAXEncoder::kModifiedHuffmanWord;
      break;
  }
  columns_ = static_cast<int32_t>(writer.image_width());
  rows_ = static_cast<int32_t>(Tag(writer, 278, writer.image_length()));
  reverse_ = Tag(writer, 266, 1) == 2;
  align_eol_ = (t4 & 4) != 0;
  const IFDItemW* y = writer.FindItem(283);
  resolution_ = 0;
  // A rational is kept as two host-order 32-bit numbers, numerator first: 96/1 gives 96. With a
  // zero denominator the numerator is taken as it is.
  if (y != nullptr && y->type == 5 && y->size >= 8) {
    uint32_t pair[2];
    std::memcpy(pair, y->data, 8);
    resolution_ = pair[1] == 0 ? pair[0] : static_cast<double>(pair[0]) / pair[1];
  }
  if (writer.bits_per_sample() * writer.samples_per_pixel() != 1) {
    return Fail(kBADA);  // the fax coders take bilevel rows only
  }
  in_strip_ = false;
  return true;
}

int64_t FAXEncoder::Encode(const uint8_t* row, uint64_t /*bytes*/) {
  if (!in_strip_) {
    strip_start_ = output_->Tell();
    if (!coder_.Begin(mode_, columns_, rows_, reverse_, align_eol_, resolution_)) {
      Fail(kBADA);
      return 0;
    }
    in_strip_ = true;
  }
  return coder_.EncodeRow(row) ? -1 : 0;
}

bool FAXEncoder::EndStrip(uint64_t* byte_count) {
  if (!in_strip_) {
    return true;
  }
  in_strip_ = false;
  if (!coder_.Finish()) {
    return Fail(kWERR);
  }
  *byte_count = output_->Tell() - strip_start_;
  return true;
}

void BufferedEncoder::Reset() {
  // Swapping with an empty vector gives the memory back, which clear() need not do. rows_capacity_
  // keeps its value, so Allocate has to run again before the next Encode.
  std::vector<uint8_t>().swap(buffer_);
  rows_buffered_ = 0;
}

bool BufferedEncoder::Allocate(uint64_t row_bytes, uint32_t rows) {
  row_bytes_ = row_bytes;
  rows_capacity_ = rows;
  rows_buffered_ = 0;
  try {
    buffer_.assign(static_cast<size_t>(row_bytes * rows), 0);
  } catch (const std::exception&) {
    return Fail(kOMEM);
  }
  return true;
}

int64_t BufferedEncoder::Encode(const uint8_t* row, uint64_t bytes) {
  if (rows_buffered_ >= rows_capacity_ || bytes > row_bytes_) {
    Fail(kIERR);
    return 0;
  }
  std::memcpy(buffer_.data() + rows_buffered_ * row_bytes_, row, bytes);
  ++rows_buffered_;
  return -1;
}

// The FillOrder set here has to follow StartImage's reset of that tag to 1, and to precede the
// reservation of the directory so that its entry is counted.
bool JBIGEncoder::Begin(Writer& writer) {
  // The reference TIFF library reverses the bits of a JBIG strip whose FillOrder is 1 before
  // decoding it; FillOrder 2 keeps the entity as written readable there, and this system's
  // reader ignores FillOrder for JBIG.
  writer.SetNumber(266, 2);
  width_ = writer.image_width();
  bits_per_pixel_ = writer.bits_per_sample() * writer.samples_per_pixel();
  // Photometric 1 means that 0 is black; other values, and a missing tag, make 0 white.
  if (Tag(writer, 262, 0) == 1) {
    palette_[0] = 0xFF000000;
    palette_[1] = 0xFFFFFFFF;
  } else {
    palette_[0] = 0xFFFFFFFF;
    palette_[1] = 0xFF000000;
  }
  return Allocate(writer.row_bytes(), writer.rows_per_strip());
}

// rows_buffered_ serves as the height, so a short last strip is coded with the rows it has. An
// empty strip gets a count of 0.
bool JBIGEncoder::EndStrip(uint64_t* byte_count) {
  const uint64_t start = output_->Tell();
  JBIGEncodeRequest request;
  request.SetStream(output_);
  const bool ok =
      rows_buffered_ == 0 || request.JBIGEncodeImage(width_, rows_buffered_, buffer_.data(),
                                                     bits_per_pixel_, palette_, false);
  rows_buffered_ = 0;
  if (!ok) {
    return Fail(kWERR);
  }
  *byte_count = output_->Tell() - start;
  return true;
}

bool JPEGEncoder::Begin(Writer& writer) {
  writer_ = &writer;
  // The entries are quality, x density, y density and sampling. This is a reference, so the
  // defaults pushed here stay in the writer; one to three entries are refused.
  gen::array<int32_t>& options = writer.options();
  if (options.Count() == 0) {
    options.Push(75);
    options.Push(96);
    options.Push(96);
    options.Push(static_cast<int32_t>(0x11111111));
  }
  if (options.Count() < 4) {
    return Fail(kBADA);
  }
  quality_ = options[0];
  x_density_ = static_cast<uint16_t>(options[1]);
  y_density_ = static_cast<uint16_t>(options[2]);
  // The option's top byte belongs to component 1: 0x22111111 is swapped to 0x11111122, and unpack,
  // starting at the low byte, yields 0x22, 0x11, 0x11, 0x11.
  uint32_t word = __builtin_bswap32(static_cast<uint32_t>(options[3]));
  const uint32_t samples = writer.samples_per_pixel();
  auto unpack = [this](uint32_t w) {
    for (int i = 0; i < 4; ++i) {
      sampling_[i] = static_cast<uint8_t>(w >> (8 * i));
    }
  };
  unpack(word);
  if (!Libjpeg::CheckSamplingFactors(sampling_, static_cast<int>(std::min<uint32_t>(samples, 4)))) {
    word = 0x11111111;
    unpack(word);
  }
  if (compression_ == 6) {
    // The zeros in 513 and 514 make sure that entries are reserved for them; EndStrip puts in the
    // real position and length.
    writer.SetNumber(512, 1);
    writer.SetNumber(513, 0);
    writer.SetNumber(514, 0);
  } else if (Tag(writer, 262, 2) == 6) {
    const double rbw8[6] = {0, 255, 128, 255, 128, 255};
    const double rbw12[6] = {0, 4095, 2048, 4095, 2048, 4095};
    writer.SetItem(532, 5, writer.bits_per_sample() == 8 ? rbw8 : rbw12, sizeof(rbw8));
    const uint8_t c2 = sampling_[1];
    if (c2 != sampling_[2] || (c2 >> 4) < (c2 & 15)) {
      word = 0x11111111;
      unpack(word);
    }
    // Subsampling is the luma factor over the chroma factor: 0x22 with 0x11 gives 2 and 2. max
    // keeps a zero factor from becoming the divisor.
    const uint16_t sub[2] = {
        static_cast<uint16_t>((sampling_[0] >> 4) / std::max(1, sampling_[1] >> 4)),
        static_cast<uint16_t>((sampling_[0] & 15) / std::max(1, sampling_[1] & 15))};
    writer.SetItem(530, 3, sub, sizeof(sub));
  }
  width_ = writer.image_width();
  bits_per_pixel_ = writer.bits_per_sample() * writer.samples_per_pixel();
  return Allocate(writer.row_bytes(), writer.rows_per_strip());
}

bool JPEGEncoder::EndStrip(uint64_t* byte_count) {
  const uint64_t start = output_->Tell();
  Libjpeg::SourceImage source;
  source.pixels = buffer_.data();
  source.width = static_cast<int32_t>(width_);
  source.height = static_cast<int32_t>(rows_buffered_);
  source.row_bytes = static_cast<int64_t>(row_bytes_);
  source.format = FormatFromBitCount(bits_per_pixel_);
  EFormat target = source.format;
  switch (source.format) {
    case EFormat::kRgba32:
      target = EFormat::kYCbCrK32;
      break;
    case EFormat::kRgb24:
      target = EFormat::kYCbCr24;
      break;
    // 8-bit pixels are coded as gray, with a palette in which index i is gray i; 128 becomes
    // 0xFF808080.
    case EFormat::kIndexed8:
      target = EFormat::kGray8;
      for (uint32_t i = 0; i < 256; ++i) {
        source.palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
      }
      break;
    default:
      break;
  }
  Libjpeg::Saver saver;
  saver.frame_kind = Libjpeg::kFrameBaseline;
  saver.quality = quality_;
  saver.x_density = x_density_;
  saver.y_density = y_density_;
  std::memcpy(saver.sampling, sampling_, 4);
  saver.comment = false;
  saver.swap_channels = false;
  const ERetcode rc =
      rows_buffered_ == 0 ? kRCOK : saver.Save(source, nullptr, output_, target, false);
  rows_buffered_ = 0;
  if (!rc.ok()) {
    return Fail(rc);
  }
  *byte_count = output_->Tell() - start;
  // ComputeRowsPerStrip gives compression 6 the whole image as one strip, so with that layout the
  // two values describe the page's single stream. A further strip would overwrite them.
  if (compression_ == 6 && writer_ != nullptr) {
    writer_->SetNumber(513, start);
    writer_->SetNumber(514, *byte_count);
  }
  return true;
}

}  // namespace glib::Libtiff
