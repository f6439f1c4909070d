// The Sony converter: DSC-R1 (16-bit words in the opposite byte order), DSC-F828 and DSC-V3
// (enciphered rows with dark columns), DSLR-A100 to A350 (ARW bitstream) and A700 (ARW2),
// with the SR2 white balance.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/base/VStream.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/camera/SonyKeystream.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

constexpr int32_t kR1 = 0x701;
constexpr int32_t kF828 = 0x702;
constexpr int32_t kA100 = 0x703;
constexpr int32_t kA200 = 0x704;
// 0x705 takes the common path and needs no name here.
constexpr int32_t kA350 = 0x706;
constexpr int32_t kA700 = 0x707;
constexpr int32_t kV3 = 0x708;

constexpr uint64_t kKeyTable = 200896;
constexpr uint64_t kKeyBlock = 164600;
constexpr int kFirstDarkColumn = 9;

// Reads n bytes at `position` (relative to the TIFF base); false when they are not all in the
// file.
bool ReadAt(Reader& reader, uint64_t position, uint8_t* out, size_t n) {
  VStream* file = reader.stream();
  const uint64_t size = file->GetSize();
  const uint64_t at = reader.base() + position;
  if (at < position || at > size || size - at < n)
    return false;
  const uint64_t saved = file->Tell();
  const bool ok = file->SetPos(at) && file->Read(out, 1, n) == n;
  file->SetPos(saved);
  return ok;
}

uint32_t Word32(const uint8_t* b, bool big) {
  return big ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
             : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

uint16_t Word16(const uint8_t* b, bool big) {
  return static_cast<uint16_t>(big ? b[0] << 8 | b[1] : b[1] << 8 | b[0]);
}

// The data key of the enciphered models: "BADI" when the key table or block lies past the
// file's end.
ERetcode SonyDataKey(Reader& reader, uint32_t* key) {
  uint8_t index = 0;
  uint8_t word[4];
  if (!ReadAt(reader, kKeyTable, &index, 1) ||
      !ReadAt(reader, kKeyTable + 4 * uint64_t{index}, word, 4))
    return kBADI;
  // The word in the file's byte order, byte-reversed: the opposite order.
  const uint32_t first = Word32(word, !reader.big_endian());
  uint8_t block[40];
  if (!ReadAt(reader, kKeyBlock, block, sizeof(block)))
    return kBADI;
  SonyKeystream stream;
  stream.Apply(first, block, sizeof(block) / 4, true);
  *key =
      uint32_t{block[25]} << 24 | uint32_t{block[24]} << 16 | uint32_t{block[23]} << 8 | block[22];
  return kRCOK;
}

struct EncipheredState {
  SonyKeystream keystream;
  uint32_t key = 0;
  int left_margin = 0;
  int image_width = 0;
  std::vector<uint8_t> row;
};

// Each row deciphered in place (keystream restarted per strip), read as 16-bit big-endian
// samples; columns from the left margin form the image, columns 9 up to it add to the dark
// sum.
void UnpackEnciphered(const RowPiece& piece, RawUnpackContext& context) {
  auto& state = *static_cast<EncipheredState*>(context.maker);
  const uint64_t row_bytes =
      std::min<uint64_t>(piece.source_stride, static_cast<uint64_t>(piece.width) * 2);
  state.row.resize(row_bytes);
  for (int i = 0; i < piece.height; ++i) {
    std::memcpy(state.row.data(), piece.source + piece.source_stride * static_cast<uint64_t>(i),
                row_bytes);
    state.keystream.Apply(state.key, state.row.data(), row_bytes / 4, i == 0);
    const int row = piece.y + i;
    for (int col = 0; col < piece.width && uint64_t(col) * 2 + 2 <= row_bytes; ++col) {
      const uint8_t* p = &state.row[2 * static_cast<size_t>(col)];
      const uint32_t value = uint32_t{p[0]} << 8 | p[1];
      if (col >= state.left_margin) {
        context.Store(row, col - state.left_margin, value);
      } else if (col >= kFirstDarkColumn) {
        context.dark_sum[0] += value;
        ++context.dark_count;
      }
    }
  }
}

// A most-significant-bit-first reader over a strip; zero bits past its end.
class StripBits {
 public:
  StripBits(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  uint32_t Get(int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i, ++position_) {
      const uint64_t byte = position_ >> 3;
      const uint32_t bit = byte < size_ ? data_[byte] >> (7 - (position_ & 7)) & 1 : 0;
      v = v << 1 | bit;
    }
    return v;
  }

 private:
  const uint8_t* data_;
  uint64_t size_;
  uint64_t position_ = 0;
};

struct ArwState {
  int coded_rows = 0;
  bool swapped = false;
  std::vector<uint8_t> strip;
};

// Column by column from the right, even coded rows then odd ones; a running 16-bit sum.
void UnpackArw(const RowPiece& piece, RawUnpackContext& context) {
  auto& state = *static_cast<ArwState*>(context.maker);
  state.strip.assign(piece.source, piece.source + PieceBytes(piece));
  if (state.swapped) {
    for (size_t i = 0; i + 1 < state.strip.size(); i += 2)
      std::swap(state.strip[i], state.strip[i + 1]);
  }
  StripBits bits(state.strip.data(), state.strip.size());
  // The coded data of a bitstream cannot hold more than one value per bit.
  const uint64_t budget = state.strip.size() * 8 + 1;
  uint64_t values = 0;
  uint32_t sum = 0;
  for (int col = piece.width - 1; col >= 0; --col) {
    for (int pass = 0; pass < 2; ++pass) {
      for (int coded = pass; coded < state.coded_rows; coded += 2) {
        if (++values > budget)
          return;
        int length = 4 - static_cast<int>(bits.Get(2));
        if (length == 3 && bits.Get(1) != 0)
          length = 0;
        if (length == 4) {
          while (length < 17 && bits.Get(1) == 0)
            ++length;
        }
        int32_t diff = static_cast<int32_t>(bits.Get(length));
        if (length != 0 && (diff >> (length - 1)) == 0)
          diff -= (1 << length) - 1;
        sum = (sum + static_cast<uint32_t>(diff)) & 0xFFFF;
        if (coded < piece.height)
          context.Store(piece.y + coded, piece.x + col, sum);
      }
    }
  }
}

// The SR2 white balance: the enciphered block of the DNG private data's directory, whose entry
// 0x7303 points at G, R, B, second G. False when none is found.
bool Sr2WhiteBalance(Reader& reader, float multipliers[4]) {
  const bool big = reader.big_endian();
  for (uint32_t d = 0; d < reader.directory_count(); ++d) {
    const IFDItem* pointer = reader.FindItem(static_cast<int32_t>(d), 50740);
    if (pointer == nullptr || pointer->count == 0)
      continue;
    const uint64_t offset = pointer->element_size == 1 && pointer->count >= 4
                                ? Word32(pointer->values, big)
                                : pointer->GetUInt(0);
    int32_t sr2 = reader.FindDirectory(offset, reader.base());
    if (sr2 < 0) {
      (void)reader.ReadDirectory(offset);
      sr2 = reader.FindDirectory(offset, reader.base());
    }
    if (sr2 < 0)
      continue;
    const IFDItem* at = reader.FindItem(sr2, 0x7200);
    const IFDItem* length = reader.FindItem(sr2, 0x7201);
    const IFDItem* key = reader.FindItem(sr2, 0x7221);
    if (at == nullptr || length == nullptr || key == nullptr || at->count == 0 ||
        length->count == 0 || key->count == 0)
      continue;
    const uint64_t size = length->GetUInt(0);
    if (size < 2 || size > (1u << 20))
      continue;
    std::vector<uint8_t> block(static_cast<size_t>(size));
    if (!ReadAt(reader, at->GetUInt(0), block.data(), block.size()))
      continue;
    uint32_t key_value = static_cast<uint32_t>(key->GetUInt(0));
    if (key->element_size == 1 && key->count >= 4)
      key_value = Word32(key->values, big);
    SonyKeystream stream;
    stream.Apply(key_value, block.data(), block.size() / 4, true);
    const uint32_t entries = std::min<uint32_t>(Word16(block.data(), big), 1023);
    for (uint32_t e = 0; e < entries; ++e) {
      const uint64_t entry = 2 + uint64_t{e} * 12;
      if (entry + 12 > block.size())
        break;
      const uint8_t* p = block.data() + entry;
      if (Word16(p, big) != 0x7303 || Word16(p + 2, big) != 3 || Word32(p + 4, big) != 4)
        continue;
      const uint64_t values = Word32(p + 8, big);
      if (values > block.size() || block.size() - values < 8)
        return false;
      const uint8_t* v = block.data() + values;
      multipliers[1] = Word16(v, big);
      multipliers[0] = Word16(v + 2, big);
      multipliers[2] = Word16(v + 4, big);
      multipliers[3] = Word16(v + 6, big);
      if (multipliers[0] <= 0 || multipliers[1] <= 0 || multipliers[2] <= 0)
        return false;
      NormalizeMultipliers(multipliers, 3);
      return true;
    }
  }
  return false;
}

}  // namespace

ERetcode Reader::DecodeSonyRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  if (CameraThumbnailRequested() || model < kR1 || model > kV3)
    return CameraUnsupported();
  CameraRawJob job;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 14;
  EncipheredState enciphered;
  ArwState arw;
  int width = 0;  // the model's image width, 0 for the directory's
  switch (model) {
    case kR1:
      job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
      job.context.unpack = UnpackN16;
      job.black = 512;
      width = 3925;
      break;
    case kF828:
    case kV3:
      TSL_RETURN_IF_ERROR(SonyDataKey(*this, &enciphered.key));
      job.context.unpack = UnpackEnciphered;
      job.context.maker = &enciphered;
      if (model == kF828) {
        job.context.filters = 0x9C9C9C9C;
        job.colors = 4;
        job.black = 491;
        enciphered.left_margin = 5;
        width = 3288;
      } else {
        job.context.filters = 0xB4B4B4B4;
        enciphered.left_margin = 59;
        width = 3109;
      }
      job.raw_width = width;
      break;
    case kA700:
      job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
      job.context.unpack = UnpackArw2;
      job.black = 254;
      break;
    default:
      job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
      job.context.unpack = UnpackArw;
      job.context.maker = &arw;
      arw.coded_rows = tags.image_length + (model == kA200 ? 8 : model == kA350 ? 4 : 0);
      arw.swapped = StripWordsSwapped(*this);
      break;
  }
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  if (model == kA100)
    truncated = 0;
  if (job.context.dark_count > 0)
    job.black += static_cast<int>(job.context.dark_sum[0] / job.context.dark_count);
  CameraMatrixFromTable(job, kMakerSony, model);
  if (model == kA100 || model == kA350 || model == kA700) {
    const IFDItem* record = FindItem(0, 0);
    if (record != nullptr && record->type == 7 && record->count == sizeof(SonyRecord)) {
      SonyRecord sony;
      std::memcpy(&sony, record->values, sizeof(sony));
      if (sony.white_balance[0] != 0 && sony.white_balance[1] != 0 && sony.white_balance[2] != 0)
        std::copy(sony.white_balance, sony.white_balance + 4, job.multipliers);
    }
  }
  if (rawWhiteBalance == 1) {
    float measured[4];
    if (Sr2WhiteBalance(*this, measured))
      std::copy(measured, measured + 4, job.multipliers);
  }
  if (width > 0 && width < job.raw.width()) {
    job.out_width = width;
    job.out_height = job.raw.height();
  }
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
