#include "imaging/tiff/read/StripReader.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/spool/SpoolFile.h"
#include "imaging/tiff/decode/BaseDecoder.h"
#include "imaging/tiff/photometric/YCbCr.h"
#include "imaging/tiff/read/Predictors.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kYCbCrSubSampling = 530;

// A tile side may exceed the image (writers round tiles up), but not by more than this many
// pixels beyond the image side rounded up to 16: a hostile tile size cannot make a small
// image allocate a huge tile.
constexpr uint64_t kTileSlack = 1024;

// The largest stored strip or tile that is read whole before decoding; larger ones are
// decoded from the file as they are read.
constexpr uint64_t kWholeStripLimit = uint64_t{4} << 20;

// Decoders that read nothing but the strip's bytes, from where it starts to its byte count.
bool ReadsOnlyTheStrip(uint32_t compression) {
  switch (compression) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 8:
    case 32773:
    case 32946:
      return true;
    default:
      return false;
  }
}

constexpr std::array<uint8_t, 256> kReversed = [] {
  std::array<uint8_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    uint8_t r = 0;
    for (int b = 0; b < 8; ++b)
      r = static_cast<uint8_t>(r | (((i >> b) & 1) << (7 - b)));
    table[i] = r;
  }
  return table;
}();

void SwapSamples(uint8_t* data, uint64_t bytes, uint32_t bits) {
  switch (bits) {
    case 16:
      for (uint64_t i = 0; i + 2 <= bytes; i += 2)
        std::swap(data[i], data[i + 1]);
      break;
    case 24:
      for (uint64_t i = 0; i + 3 <= bytes; i += 3)
        std::swap(data[i], data[i + 2]);
      break;
    case 32:
      for (uint64_t i = 0; i + 4 <= bytes; i += 4) {
        std::swap(data[i], data[i + 3]);
        std::swap(data[i + 1], data[i + 2]);
      }
      break;
    case 64:
      for (uint64_t i = 0; i + 8 <= bytes; i += 8)
        std::reverse(data + i, data + i + 8);
      break;
    default:
      break;
  }
}

// The piece must fit the decoder limit and the 32-bit sizes of the decoders.
bool PieceFits(uint64_t bytes) {
  return WithinDecoderLimit(bytes) && bytes <= 0xFFFFFFFFu;
}

}  // namespace

StripReader::~StripReader() {
  Release();
}

void StripReader::Clear() {
  input_ = output_ = nullptr;
  decoder_ = nullptr;
  offsets_ = byte_counts_ = tiles_ = tile_counts_ = nullptr;
  predictor_ = nullptr;
  buffer_.Free();
  raw_.Free();
  raw_size_ = 0;
  expected_ = produced_ = 0;
  whole_strips_ = false;
  file_size_ = 0;
  next_ = 0;
  full_size_ = last_size_ = 0;
  tile_width_ = tile_length_ = 0;
  rows_per_strip_ = row_bytes_ = bits_ = bytes_per_sample_ = 0;
  stride_ = 1;
  reversed_ = swap_ = false;
}

void StripReader::Release() {
  buffer_.Free();
  raw_.Free();
  whole_strips_ = false;
  delete decoder_;
  decoder_ = nullptr;
  reversed_ = false;
  next_ = 0;
}

void StripReader::End() {
  if (decoder_ != nullptr)
    decoder_->ReleaseBuffers();
  Release();
}

void StripReader::ReverseBits(uint8_t* data, uint64_t length) {
  for (uint64_t i = 0; i < length; ++i)
    data[i] = kReversed[data[i]];
}

uint32_t StripReader::GetStripCount() const {
  const IFDItem* item = offsets_ != nullptr ? offsets_ : tiles_;
  return item != nullptr ? static_cast<uint32_t>(std::min<uint64_t>(item->count, 0xFFFFFFFFu)) : 0;
}

uint64_t StripReader::GetStripByteCount(int64_t index) const {
  if (index < 0)
    index = int64_t{next_} - 1;
  const IFDItem* counts = offsets_ != nullptr ? byte_counts_ : tile_counts_;
  if (counts == nullptr || index < 0 || static_cast<uint64_t>(index) >= counts->count)
    return 0;
  return counts->GetUInt(static_cast<uint64_t>(index));
}

uint64_t StripReader::MaxStripByteCount(uint64_t start) const {
  const IFDItem* counts = offsets_ != nullptr ? byte_counts_ : tile_counts_;
  if (counts == nullptr)
    return start;
  for (uint64_t i = 0; i < counts->count; ++i)
    start = std::max(start, counts->GetUInt(i));
  return start;
}

ERetcode StripReader::BeginStrips(uint64_t row_bytes, uint64_t* full, uint64_t* last) {
  Reader& r = *owner_;
  const uint64_t length = static_cast<uint64_t>(r.tags.image_length);
  const uint64_t count = offsets_->count;
  // Planar images list each plane's strips in turn.
  const uint64_t planes =
      r.tags.planar_configuration == 2 ? std::max<uint32_t>(r.tags.samples_per_pixel, 1) : 1;
  const uint64_t per_plane = std::max<uint64_t>(count / planes, 1);
  int32_t given = 0;
  uint64_t rows;
  if (r.GetCurItemInt(kRowsPerStrip, &given, 1, 0) && given > 0 &&
      static_cast<uint64_t>(given) <= length) {
    rows = static_cast<uint64_t>(given);
  } else {
    rows = (length + per_plane - 1) / per_plane;
  }
  rows_per_strip_ = static_cast<uint32_t>(rows);
  const uint64_t width = static_cast<uint64_t>(r.tags.image_width);
  *full = PieceBytes(rows, width, row_bytes);
  *last = PieceBytes(length % rows, width, row_bytes);
  if (*last == 0)
    *last = *full;
  return kRCOK;
}

uint64_t StripReader::PieceBytes(uint64_t rows, uint64_t width, uint64_t row_bytes) const {
  const Reader& r = *owner_;
  uint32_t sub[2] = {2, 2};
  // Subsampled YCbCr that is not JPEG-coded stores rows of data units: h x v luma samples
  // and two chroma samples each; the last units of a row and the last row of units are
  // partial and hold the whole unit.
  if (r.tags.photometric != 6 || r.tags.compression == 6 || r.tags.compression == 7 ||
      r.tags.bits_per_sample != 8 || r.tags.planar_configuration == 2)
    return rows * row_bytes;
  r.GetCurItemU32OrDefault(kYCbCrSubSampling, sub, 2, 0);
  if (!SubsampledUnits(sub[0], sub[1]))
    return rows * row_bytes;
  return (rows + sub[1] - 1) / sub[1] * ((width + sub[0] - 1) / sub[0]) *
         (uint64_t{sub[0]} * sub[1] + 2);
}

ERetcode StripReader::BeginTiles(uint64_t* full, uint64_t* last) {
  Reader& r = *owner_;
  int32_t width = 0;
  int32_t length = 0;
  if (!r.GetCurItemInt(kTileWidth, &width, 1, 0) || !r.GetCurItemInt(kTileLength, &length, 1, 0) ||
      width <= 0 || length <= 0) {
    return kBADI;
  }
  auto cap = [](int32_t side) { return (uint64_t(side) + 15) / 16 * 16 + kTileSlack; };
  if (uint64_t(width) > cap(r.tags.image_width) || uint64_t(length) > cap(r.tags.image_length)) {
    r.Message("Tile size %dx%d", width, length);
    return kBADI;
  }
  tile_width_ = width;
  tile_length_ = length;
  r.tags.tile_width = static_cast<uint32_t>(width);
  r.tags.tile_length = static_cast<uint32_t>(length);
  rows_per_strip_ = static_cast<uint32_t>(length);
  const uint64_t bits = r.tags.planar_configuration == 2
                            ? r.tags.bits_per_sample
                            : uint64_t{r.tags.samples_per_pixel} * r.tags.bits_per_sample;
  *full = *last = PieceBytes(uint64_t(length), uint64_t(width), (bits * uint64_t(width) + 7) / 8);
  return kRCOK;
}

ERetcode StripReader::Begin(VStream* input, VStream* output, BaseDecoder* decoder) {
  Release();
  input_ = input;
  output_ = output;
  decoder_ = decoder;
  Reader& r = *owner_;
  IFD* ifd = r.directory(r.current());
  offsets_ = ifd->Find(kStripOffsets);
  byte_counts_ = ifd->Find(kStripByteCounts);
  tiles_ = tile_counts_ = nullptr;
  if (offsets_ != nullptr && byte_counts_ != nullptr && byte_counts_->count != offsets_->count)
    byte_counts_ = nullptr;
  const bool planar = r.tags.planar_configuration == 2;
  const uint64_t spp = std::max<uint32_t>(r.tags.samples_per_pixel, 1);
  const uint64_t plane_bits = planar ? r.tags.bits_per_sample : spp * r.tags.bits_per_sample;
  const uint64_t image_row = (uint64_t(r.tags.image_width) * plane_bits + 7) / 8;
  uint64_t full = 0;
  uint64_t last = 0;
  if (offsets_ != nullptr && ifd->Find(kTileWidth) != nullptr) {
    // Tiles listed under the strip tags: they move to the tile slot.
    IFDItem* strips = ifd->Take(kStripOffsets);
    strips->tag = kTileOffsets;
    ifd->Put(strips);
    tiles_ = strips;
    tile_counts_ = byte_counts_;
    offsets_ = byte_counts_ = nullptr;
  } else if (offsets_ == nullptr) {
    tiles_ = ifd->Find(kTileOffsets);
    if (tiles_ == nullptr) {
      r.Message("Missing StripOffsets and TileOffsets");
      return kBADI;
    }
    tile_counts_ = ifd->Find(kTileByteCounts);
  }
  const IFDItem* pieces = offsets_ != nullptr ? offsets_ : tiles_;
  if (pieces->count == 0 || pieces->count > 0xFFFFFFFFu)
    return kBADI;
  if (offsets_ != nullptr) {
    TSL_RETURN_IF_ERROR(BeginStrips(image_row, &full, &last));
  } else {
    TSL_RETURN_IF_ERROR(BeginTiles(&full, &last));
  }
  if (!PieceFits(full)) {
    r.Message("Strip or tile of %llu bytes", static_cast<unsigned long long>(full));
    return kBADI;
  }
  full_size_ = static_cast<uint32_t>(full);
  last_size_ = static_cast<uint32_t>(last);
  reversed_ = r.tags.fill_order == 2;
  if (r.tags.compression == 34661) {
    // JBIG entities are written least significant bit first under FillOrder 1 (the reference
    // library reverses them before decoding); FillOrder 2 marks an entity kept as coded.
    uint32_t stored = 1;
    r.GetCurItemU32OrDefault(266, &stored, 1, 0);
    reversed_ = stored != 2;
  }
  TSL_RETURN_IF_ERROR(decoder_->Setup());
  if (output_ == nullptr) {
    if (!buffer_.Allocate(std::max<uint32_t>(full_size_, 1)))
      return kOMEM;
    if (reversed_) {
      // Byte counts beyond the file cannot be read whole: they fail when read.
      const uint64_t file = input_->GetSize();
      raw_size_ = std::min(MaxStripByteCount(full_size_), file);
      if (!PieceFits(raw_size_) || !raw_.Allocate(std::max<uint64_t>(raw_size_, 1)))
        return kOMEM;
    }
  }
  if (!reversed_ && ReadsOnlyTheStrip(r.tags.compression)) {
    // Small strips are read whole with one read each, whether they decode into memory or into
    // a stream: the decoders then take their bytes from memory, without a look at the file's
    // size and buffered reads for every strip.
    file_size_ = input_->GetSize();
    raw_size_ = std::min(MaxStripByteCount(0), file_size_);
    whole_strips_ =
        raw_size_ <= kWholeStripLimit && raw_.Allocate(std::max<uint64_t>(raw_size_, 1));
  }
  bits_ = r.tags.bits_per_sample;
  bytes_per_sample_ = r.tags.bits_per_sample / 8;
  swap_ = false;
  if (bits_ == 16 || bits_ == 24 || bits_ == 32 || bits_ == 64) {
    if (r.tags.sample_format == 1 || r.tags.sample_format == 2) {
      swap_ = r.bigEndianSamples != 0 &&
              (!r.big_endian() || r.tags.compression == 6 || r.tags.compression == 7);
    } else if (r.tags.sample_format == 3) {
      uint32_t predictor = 1;
      const bool float_predictor =
          r.GetCurItemU32(kPredictor, &predictor, 1, 0) && predictor == 3 &&
          (r.tags.compression == 5 || r.tags.compression == 8 || r.tags.compression == 32946);
      swap_ = r.big_endian() && !float_predictor;
    }
  }
  const uint64_t piece_row =
      tiles_ != nullptr ? (uint64_t(tile_width_) * plane_bits + 7) / 8 : image_row;
  row_bytes_ = static_cast<uint32_t>(std::min<uint64_t>(piece_row, 0xFFFFFFFFu));
  stride_ = planar ? 1 : static_cast<uint32_t>(spp);
  return SelectPredictor();
}

ERetcode StripReader::SelectPredictor() {
  Reader& r = *owner_;
  predictor_ = nullptr;
  uint32_t value = 1;
  if (!r.GetCurItemU32(kPredictor, &value, 1, 0))
    return kRCOK;
  if (r.tags.compression != 5 && r.tags.compression != 8 && r.tags.compression != 32946)
    return kRCOK;
  const bool big = r.big_endian();
  if (value == 2) {
    switch (r.tags.bits_per_sample) {
      case 8:
        predictor_ = UndoHorizontal8;
        return kRCOK;
      case 16:
        predictor_ = big ? UndoHorizontal16BE : UndoHorizontal16LE;
        return kRCOK;
      case 32:
        predictor_ = big ? UndoHorizontal32BE : UndoHorizontal32LE;
        return kRCOK;
      case 64:
        predictor_ = big ? UndoHorizontal64BE : UndoHorizontal64LE;
        return kRCOK;
      default:
        // Differencing is defined on whole 8-, 16-, 32- and 64-bit samples only.
        r.Message("Predictor 2 with bitsPerSample=%u", r.tags.bits_per_sample);
        return kUNSF;
    }
  }
  if (value == 3 && r.tags.sample_format == 3)
    predictor_ = UndoFloatingPoint;
  return kRCOK;
}

ERetcode StripReader::SeekStrip(uint32_t index, uint32_t* expected) {
  const uint32_t count = GetStripCount();
  if (index >= count)
    return kBADA;
  const IFDItem* item = offsets_ != nullptr ? offsets_ : tiles_;
  const uint64_t offset = item->GetUInt(index);
  const uint64_t at = owner_->base() + offset;
  if (at < offset || !input_->SetPos(at))
    return kBADI;
  if (expected != nullptr) {
    *expected = full_size_;
    if (offsets_ != nullptr) {
      // The last strip of the image, or of each plane of a planar image, is the short one.
      const uint32_t planes =
          owner_->tags.planar_configuration == 2 ? owner_->tags.samples_per_pixel : 1;
      const uint32_t per_plane = std::max<uint32_t>(count / std::max<uint32_t>(planes, 1), 1);
      if (index + 1 == count || (index + 1) % per_plane == 0)
        *expected = last_size_;
    }
  }
  return kRCOK;
}

uint32_t StripReader::RowsWithData(uint32_t rows, uint32_t visible) const {
  if (produced_ >= expected_ || rows == 0)
    return visible;
  // In proportion to the bytes: row layouts differ (subsampled blocks, packed camera data),
  // the proportion holds for every one of them.
  const uint64_t have = (produced_ * rows + expected_ - 1) / expected_;
  return have < visible ? static_cast<uint32_t>(have) : visible;
}

void StripReader::FinishRows(uint8_t* data, uint64_t bytes) {
  if (predictor_ != nullptr && row_bytes_ != 0) {
    const uint64_t rows = bytes / row_bytes_;
    for (uint64_t i = 0; i < rows; ++i)
      predictor_(data + i * row_bytes_, row_bytes_, bytes_per_sample_, stride_);
  }
  if (swap_)
    SwapSamples(data, bytes, bits_);
}

uint64_t StripReader::ReadWholeStrip(uint32_t index, uint64_t stored) {
  // A strip that passes the end of the file is read as far as the file goes, as the decoders
  // would read it from the file.
  const IFDItem* item = offsets_ != nullptr ? offsets_ : tiles_;
  const uint64_t at = owner_->base() + item->GetUInt(index);
  const uint64_t length = std::min(stored, file_size_ > at ? file_size_ - at : 0);
  return length != 0 ? input_->Read(raw_.get(), 1, static_cast<size_t>(length)) : 0;
}

ERetcode StripReader::CheckFirstPiece() {
  uint32_t expected = 0;
  // Reversed bits are read in a copy, and a piece that cannot be found fails when it is
  // decoded: both keep their own answer.
  if (reversed_ || !SeekStrip(next_, &expected).ok())
    return kRCOK;
  const uint64_t size = input_->GetSize();
  const uint64_t at = input_->Tell();
  const uint64_t available = size > at ? size - at : 0;
  const uint64_t stored = GetStripByteCount(next_);
  return decoder_->CheckFirstPiece(stored != 0 ? std::min(stored, available) : available, expected);
}

ERetcode StripReader::DecodeNextToBuffer() {
  const uint32_t index = next_++;
  uint32_t expected = 0;
  TSL_RETURN_IF_ERROR(SeekStrip(index, &expected));
  uint8_t* out = buffer();
  if (out == nullptr)
    return kBADA;
  expected_ = produced_ = 0;
  if (const uint64_t stored = whole_strips_ ? GetStripByteCount(index) : 0; stored != 0) {
    VMemStream strip(raw_.get(), ReadWholeStrip(index, stored));
    strip.set_big_endian(input_->big_endian());
    TSL_RETURN_IF_ERROR(decoder_->DecodeStripToBuffer(&strip, out, expected));
  } else if (!reversed_) {
    TSL_RETURN_IF_ERROR(decoder_->DecodeStripToBuffer(input_, out, expected));
  } else {
    const uint64_t count = GetStripByteCount(index);
    if (count == 0 || count > raw_size_)
      return kBADI;
    auto* raw = static_cast<uint8_t*>(raw_.get());
    if (input_->Read(raw, 1, count) != count)
      return kBADI;
    ReverseBits(raw, count);
    VMemStream strip(raw, count);
    strip.set_big_endian(input_->big_endian());
    TSL_RETURN_IF_ERROR(decoder_->DecodeStripToBuffer(&strip, out, expected));
  }
  expected_ = expected;
  produced_ = std::min<uint64_t>(decoder_->produced(), expected);
  FinishRows(out, produced_);
  return kRCOK;
}

ERetcode StripReader::DecodeNextToStream(VStream* out) {
  const uint32_t index = next_++;
  uint32_t expected = 0;
  TSL_RETURN_IF_ERROR(SeekStrip(index, &expected));
  const uint64_t start = out->Tell();
  expected_ = produced_ = 0;
  if (const uint64_t stored = whole_strips_ ? GetStripByteCount(index) : 0; stored != 0) {
    VMemStream strip(raw_.get(), ReadWholeStrip(index, stored));
    strip.set_big_endian(input_->big_endian());
    TSL_RETURN_IF_ERROR(decoder_->DecodeStripToStream(&strip, out, expected));
  } else if (!reversed_) {
    TSL_RETURN_IF_ERROR(decoder_->DecodeStripToStream(input_, out, expected));
  } else {
    const uint64_t count = GetStripByteCount(index);
    if (count == 0 || input_->GetSize() < count)
      return kBADI;
    SpoolFile spool(owner_->progress(), owner_->progress_user(),
                    owner_->spoolFolder.IsEmpty() ? nullptr : owner_->spoolFolder.c_str());
    TSL_RETURN_IF_ERROR(spool.Create(count));
    VStream& copy = spool.stream();
    if (!copy.SetPos(0))
      return kWERR;
    uint8_t piece[65535];
    for (uint64_t done = 0; done < count;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(sizeof(piece), count - done));
      if (input_->Read(piece, 1, n) != n)
        return kBADI;
      ReverseBits(piece, n);
      if (copy.Write(piece, 1, n) != n)
        return kWERR;
      done += n;
    }
    copy.Flush();
    copy.SetPos(0);
    copy.set_big_endian(input_->big_endian());
    TSL_RETURN_IF_ERROR(decoder_->DecodeStripToStream(&copy, out, expected));
  }
  expected_ = expected;
  produced_ = std::min<uint64_t>(decoder_->produced(), expected);
  if (predictor_ == nullptr && !swap_)
    return kRCOK;
  if (!out->SetPos(start))
    return kWERR;
  return FinishStream(out, static_cast<uint32_t>(produced_));
}

ERetcode StripReader::FinishStream(VStream* out, uint32_t expected) {
  const uint32_t row = row_bytes_ != 0 ? row_bytes_ : expected;
  if (row == 0)
    return kRCOK;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[row]);
  if (buffer == nullptr)
    return kOMEM;
  const uint64_t start = out->Tell();
  for (uint64_t done = 0; done + row <= expected; done += row) {
    if (!out->SetPos(start + done) || out->Read(buffer.get(), 1, row) != row)
      return kRCOK;  // rows the decoder did not write stay as they are
    FinishRows(buffer.get(), row);
    if (!out->SetPos(start + done) || out->Write(buffer.get(), 1, row) != row)
      return kWERR;
    out->Flush();
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
