// The Hasselblad converter: one Huffman-coded strip behind a JPEG header, fixed white
// balance, no matrix.
#include <algorithm>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/codec/HuffmanLookup.h"
#include "imaging/jpeg/Reader.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

constexpr int32_t kHasselblad500 = 0xD01;
// Decoding starts at this fixed offset whatever length the JPEG header turns out to have.
constexpr uint64_t kEntropyStart = 64;

// The counts add up to 17, one for each entry of kSymbols; the decoded symbols are the bit lengths
// that Difference takes.
constexpr uint8_t kCounts[16] = {0, 2, 1, 4, 2, 3, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kSymbols[17] = {6, 7, 5, 4, 8, 9, 10, 3, 11, 1, 2, 12, 0, 13, 14, 15, 16};

struct HasselbladState {
  // The strip reader exchanged the bytes of 16-bit words: undone before reading.
  bool swapped = false;
};

// A clear top bit marks a negative difference. With length 3, the bits 101 give 5, while 010 gives
// 2 - 8 + 1 = -5. Length 0 reads no bits and must return early, as the shift by length - 1 would
// be negative.
int32_t Difference(HuffmanLookup& huffman, int length) {
  if (length == 0)
    return 0;
  const int32_t value = static_cast<int32_t>(huffman.ReadBits(length));
  return (value >> (length - 1)) == 0 ? value - (1 << length) + 1 : value;
}

// Works on a copy because the bytes are rearranged twice: the word swap is undone first, then the
// header is checked, then the entropy data is reordered. The early returns all come before the
// first Store.
void UnpackHasselblad(const RowPiece& piece, RawUnpackContext& context) {
  const auto& state = *static_cast<const HasselbladState*>(context.maker);
  std::vector<uint8_t> strip(piece.source, piece.source + PieceBytes(piece));
  if (state.swapped) {
    for (size_t i = 0; i + 1 < strip.size(); i += 2)
      std::swap(strip[i], strip[i + 1]);
  }
  {
    VMemStream header(strip.data(), strip.size());
    Libjpeg::Reader jpeg(&header, nullptr, nullptr);
    if (jpeg.ReadHeader() != kRCOK)
      return;
  }
  if (strip.size() <= kEntropyStart)
    return;
  // Each group of four bytes is turned round, so b0 b1 b2 b3 is read as b3 b2 b1 b0; one to three
  // bytes left at the end stay as they are.
  for (size_t i = kEntropyStart; i + 4 <= strip.size(); i += 4)
    std::reverse(strip.begin() + static_cast<std::ptrdiff_t>(i),
                 strip.begin() + static_cast<std::ptrdiff_t>(i + 4));
  VMemStream entropy(strip.data() + kEntropyStart, strip.size() - kEntropyStart);
  HuffmanLookup huffman;
  if (!huffman.Init(&entropy, kCounts, kSymbols))
    return;
  for (int i = 0; i < piece.height; ++i) {
    const int row = piece.y + i;
    // Even and odd columns have a predictor each, and both start again at 0x8000 on every row.
    int32_t predictor[2] = {0x8000, 0x8000};
    for (int col = 0; col < piece.width; col += 2) {
      // Both lengths of a pair come before both differences in the bit stream; the braces
      // guarantee that the two Decode calls run left to right.
      const int lengths[2] = {huffman.Decode(), huffman.Decode()};
      for (int k = 0; k < 2; ++k) {
        predictor[k] = (predictor[k] + Difference(huffman, lengths[k])) & 0xFFFF;
        // With an odd width the last pair's second value is still decoded, which keeps the bit
        // stream in step, but it is not stored.
        if (col + k < piece.width)
          context.Store(row, piece.x + col + k, static_cast<uint32_t>(predictor[k]));
      }
    }
  }
}

}  // namespace

ERetcode Reader::DecodeHasselbladRaw(MemoryBitmap* bitmap) {
  if (CameraThumbnailRequested() || cameraModel != kHasselblad500)
    return CameraUnsupported();
  CameraRawJob job;
  HasselbladState state;
  // The entropy data must reach the unpacker as stored.
  state.swapped = StripWordsSwapped(*this);
  // The context keeps a pointer to this local, so state must outlive the CameraLoad call.
  job.context.maker = &state;
  job.context.unpack = UnpackHasselblad;
  job.context.filters = 0x94949494;
  MarkSecondGreen(&job.context.filters, 3);
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = 16;
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  const float balance[4] = {2.2f, 1.0f, 1.16f, 1.0f};
  std::copy(balance, balance + 4, job.multipliers);
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
