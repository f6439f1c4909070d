// The Pentax converter: *ist D and *ist DL as 16-bit words, *ist DS and K100D packed 12-bit,
// K10D Huffman-coded; black and white balance from the maker note.
#include "imaging/base/VMemStream.h"
#include "imaging/codec/HuffmanLookup.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

constexpr int32_t kIstD = 0x100;
constexpr int32_t kIstDs = 0x101;
constexpr int32_t kIstDl = 0x102;
constexpr int32_t kK100d = 0x103;
constexpr int32_t kK10d = 0x104;

constexpr int kK10dWidth = 3896;
constexpr int kK10dHeight = 2616;
constexpr int kK10dCodedColumns = 3936;

constexpr uint8_t kK10dCounts[16] = {0, 2, 3, 1, 1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kK10dSymbols[13] = {3, 4, 2, 5, 1, 6, 0, 7, 8, 9, 10, 11, 12};

// A difference of `length` bits, JPEG-style: a value whose top bit is clear is negative.
int32_t Difference(HuffmanLookup& huffman, int length) {
  if (length == 0)
    return 0;
  const int32_t value = static_cast<int32_t>(huffman.ReadBits(length));
  return (value >> (length - 1)) == 0 ? value - (1 << length) + 1 : value;
}

// Rows of 3936 coded samples; the first two of a row predict from two rows up, the others
// from two columns left. The strip ends at the first value that does not fit 12 bits.
void UnpackK10d(const RowPiece& piece, RawUnpackContext& context) {
  VMemStream strip(const_cast<uint8_t*>(piece.source), PieceBytes(piece));
  HuffmanLookup huffman;
  if (!huffman.Init(&strip, kK10dCounts, kK10dSymbols))
    return;
  int32_t vertical[2][2] = {};
  int32_t horizontal[2] = {};
  for (int i = 0; i < piece.height; ++i) {
    const int row = piece.y + i;
    for (int col = 0; col < kK10dCodedColumns; ++col) {
      const int32_t diff = Difference(huffman, huffman.Decode());
      if (col < 2) {
        vertical[row & 1][col] += diff;
        horizontal[col] = vertical[row & 1][col];
      } else {
        horizontal[col & 1] += diff;
      }
      const int32_t sample = horizontal[col & 1];
      if (sample < 0 || sample > 4095)
        return;
      if (col < context.raw->width())
        context.Store(row, col, static_cast<uint32_t>(sample));
    }
  }
}

}  // namespace

ERetcode Reader::DecodePentaxRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  if (CameraThumbnailRequested() || model < kIstD || model > kK10d)
    return CameraUnsupported();
  CameraRawJob job;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.context.filters = CameraFiltersOrDefault(*this, 0x94949494, &job.colors);
  job.bits = 12;
  switch (model) {
    case kIstD:
    case kIstDl:
      job.context.unpack = UnpackB16;
      break;
    case kIstDs:
    case kK100d:
      job.context.unpack = UnpackP12;
      break;
    default:
      job.context.unpack = UnpackK10d;
      job.raw_width = kK10dWidth;
      job.raw_height = kK10dHeight;
      break;
  }
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  if (model == kK10d)
    truncated = 0;
  CameraMatrixFromTable(job, kMakerPentax, model);
  bool nikon_style = false;
  const int32_t note = FindMakerNoteDirectory(&nikon_style);
  if (note >= 0) {
    const IFDItem* black = FindItem(note, 0x200);
    if (black != nullptr && black->type == 3 && black->count >= 4) {
      job.black = static_cast<int>(
          (black->GetUInt(0) + black->GetUInt(1) + black->GetUInt(2) + black->GetUInt(3)) / 4);
    }
    const IFDItem* balance = FindItem(note, 0x201);
    if (balance != nullptr && balance->type == 3 && balance->count >= 4) {
      job.multipliers[0] = static_cast<float>(balance->GetUInt(0));
      job.multipliers[1] = static_cast<float>(balance->GetUInt(1));
      job.multipliers[2] = static_cast<float>(balance->GetUInt(3));
      job.multipliers[3] = static_cast<float>(balance->GetUInt(2));
      if (job.multipliers[0] > 0 && job.multipliers[1] > 0 && job.multipliers[2] > 0)
        NormalizeMultipliers(job.multipliers, job.colors);
    }
  }
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
