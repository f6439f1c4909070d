// The DNG converter: CFA and LinearRaw directories of any depth from 8 to 16 bits, with the
// linearisation curve, black level and deltas, white level, colour matrices, calibration,
// analog balance, as-shot white, and the default crop.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/base/RowConvert.h"
#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/decode/JPEGCodec.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

constexpr uint16_t kDngVersion = 50706;
constexpr uint16_t kLinearizationTable = 50712;
constexpr uint16_t kBlackLevel = 50714;
constexpr uint16_t kBlackLevelDeltaH = 50715;
constexpr uint16_t kBlackLevelDeltaV = 50716;
constexpr uint16_t kWhiteLevel = 50717;
constexpr uint16_t kDefaultCropOrigin = 50719;
constexpr uint16_t kDefaultCropSize = 50720;
constexpr uint16_t kColorMatrix1 = 50721;
constexpr uint16_t kColorMatrix2 = 50722;
constexpr uint16_t kCameraCalibration1 = 50723;
constexpr uint16_t kCameraCalibration2 = 50724;
constexpr uint16_t kAnalogBalance = 50727;
constexpr uint16_t kAsShotNeutral = 50728;
constexpr uint16_t kAsShotWhiteXY = 50729;

// One entry for each possible 16-bit sample, so any value up to 65535 can index the curve.
constexpr uint32_t kCurveSize = 65536;

bool IsNumeric(uint16_t type) {
  return (type >= 1 && type <= 5) || (type >= 8 && type <= 12) || type == 16 || type == 17;
}

// Value n of a numeric item as a real (integers, rationals, floats).
double Real(const IFDItem& item, uint64_t n) {
  // Signed integers are cast back from the unsigned read: a 16-bit 0xFFFE becomes -2, which
  // matters for black level deltas.
  switch (item.type) {
    case 5:
    case 10:
    case 11:
    case 12:
      return item.GetReal(n);
    case 8:
      return static_cast<int16_t>(item.GetUInt(n));
    case 9:
      return static_cast<int32_t>(item.GetUInt(n));
    case 6:
      return static_cast<int8_t>(item.GetUInt(n));
    default:
      return static_cast<double>(item.GetUInt(n));
  }
}

// `count` reals of the first directory's item, when it has at least that many.
bool Reals(const Reader& reader, uint16_t tag, uint64_t count, double* out) {
  const IFDItem* item = reader.FindItem(-1, tag);
  // On failure the output is left untouched, and DngColor relies on this by filling in defaults
  // beforehand. An item longer than asked for is accepted and its remaining values ignored.
  if (item == nullptr || !IsNumeric(item->type) || item->count < count)
    return false;
  for (uint64_t i = 0; i < count; ++i)
    out[i] = Real(*item, i);
  return true;
}

// The mean of an item's values, rounded to nearest; 0 without the item.
int MeanOf(const Reader& reader, uint16_t tag) {
  const IFDItem* item = reader.FindItem(-1, tag);
  if (item == nullptr || !IsNumeric(item->type) || item->count == 0)
    return 0;
  double sum = 0;
  for (uint64_t i = 0; i < item->count; ++i)
    sum += Real(*item, i);
  const double mean = std::round(sum / static_cast<double>(item->count));
  // Clamping comes before the conversion, since a real beyond the range of int has no defined
  // result there.
  return static_cast<int>(std::clamp(mean, -65535.0, 65535.0));
}

// Two numeric values of the current directory's item, reals truncated.
bool TwoValues(const Reader& reader, uint16_t tag, int64_t out[2]) {
  // The crop is looked up in the directory being decoded, unlike the colour and level items, which
  // come from the first directory.
  const IFDItem* item = reader.FindItem(static_cast<int32_t>(reader.current()), tag);
  if (item == nullptr || !IsNumeric(item->type) || item->count != 2)
    return false;
  for (int i = 0; i < 2; ++i) {
    const double v = Real(*item, static_cast<uint64_t>(i));
    // The bounds keep origin plus size far from overflow in the crop check, and spare that check a
    // test for negative origins.
    if (!std::isfinite(v) || v < 0 || v > 1e9)
      return false;
    out[i] = static_cast<int64_t>(v);
  }
  return true;
}

// The colour record and multipliers from the matrices, calibration and white.
void DngColor(const Reader& reader, CameraRawJob& job) {
  // Builds the camera matrix as calibration times colour matrix, scaled by the white. The as-shot
  // neutral is applied afterwards so that it overrides the multipliers that come with the matrix.
  // job.colors must already be set.
  const int colors = job.colors;
  double matrix[4][3] = {};
  // The second matrix is preferred; the first is read only when the second is absent, not numeric
  // or too short.
  const bool have_matrix =
      Reals(reader, kColorMatrix2, static_cast<uint64_t>(colors) * 3, &matrix[0][0]) ||
      Reals(reader, kColorMatrix1, static_cast<uint64_t>(colors) * 3, &matrix[0][0]);
  double calibration[4][4] = {};
  double flat[16];
  const uint64_t square = static_cast<uint64_t>(colors) * colors;
  // The file packs colors x colors values while the array is four wide, so they go through a flat
  // buffer: with three colours, value 5 lands in row 1, column 2.
  if (Reals(reader, kCameraCalibration2, square, flat) ||
      Reals(reader, kCameraCalibration1, square, flat)) {
    for (int i = 0; i < colors; ++i)
      for (int k = 0; k < colors; ++k)
        calibration[i][k] = flat[i * colors + k];
  } else {
    for (int i = 0; i < colors; ++i)
      calibration[i][i] = 1;
  }
  double balance[4] = {1, 1, 1, 1};
  // Each balance factor scales a whole row, the row of its own camera colour.
  if (Reals(reader, kAnalogBalance, static_cast<uint64_t>(colors), balance)) {
    for (int i = 0; i < colors; ++i)
      for (int k = 0; k < colors; ++k)
        calibration[i][k] *= balance[i];
  }
  double white[3] = {1, 1, 1};
  double xy[2];
  if (Reals(reader, kAsShotWhiteXY, 2, xy)) {
    white[0] = xy[0];
    white[1] = xy[1];
    // The third coordinate completes the sum to 1: 0.35 and 0.36 leave 0.29. Without the item the
    // factors stay 1 and the matrix is not scaled.
    white[2] = 1 - xy[0] - xy[1];
  }
  double neutral[4] = {};
  Reals(reader, kAsShotNeutral, static_cast<uint64_t>(colors), neutral);

  job.color = CameraColor{};
  job.color.colors = colors;
  for (float& m : job.multipliers)
    m = 1;
  if (have_matrix) {
    double cam_xyz[4][3] = {};
    for (int i = 0; i < colors; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < colors; ++k)
          cam_xyz[i][j] += calibration[i][k] * matrix[k][j] * white[j];
    CamXyzToRgbCam(cam_xyz, colors, job.multipliers, job.color.rgbCam);
  }
  // A zero first value means that no neutral was read. Otherwise the multipliers are reciprocals:
  // a neutral of 0.5, 1, 0.8 gives 2, 1, 1.25.
  if (neutral[0] != 0) {
    for (int c = 0; c < colors; ++c)
      job.multipliers[c] = neutral[c] != 0 ? static_cast<float>(1 / neutral[c]) : 1.0f;
    // With three colours slot 3 repeats green, so that the second green is scaled like the first.
    if (colors == 3)
      job.multipliers[3] = job.multipliers[1];
  }
  // Without a matrix the calibration has not been used yet, so its diagonal is divided out here:
  // multiplier 2 with diagonal 1.25 becomes 1.6. Slot 3 is then copied again because green may
  // have changed.
  if (!have_matrix) {
    for (int c = 0; c < colors; ++c) {
      if (calibration[c][c] != 0)
        job.multipliers[c] = static_cast<float>(job.multipliers[c] / calibration[c][c]);
    }
    if (colors == 3)
      job.multipliers[3] = job.multipliers[1];
  }
}

// Packed samples of any depth, three a pixel, most significant bit first (LinearRaw).
void UnpackLinearBits(const RowPiece& piece, RawUnpackContext& context) {
  const uint32_t bits = piece.bits;
  // More than 16 bits could give a value beyond the end of the curve.
  if (bits == 0 || bits > 16)
    return;
  for (int i = 0; i < piece.height; ++i) {
    // Rows start on a byte boundary, so the bit position begins again at zero for each one.
    const uint8_t* row = piece.source + piece.source_stride * static_cast<uint64_t>(i);
    uint64_t position = 0;
    for (int c = 0; c < piece.width; ++c) {
      for (int k = 0; k < 3; ++k) {
        // All rows have the same stride, so a row too short for its samples ends the whole piece.
        if (position + bits > piece.source_stride * 8)
          return;
        uint32_t value = 0;
        // Gathers one bit at a time, so samples may cross bytes: at 10 bits the second pixel
        // starts at bit 30, taking the last two bits of byte 3 and all of byte 4.
        for (uint32_t b = 0; b < bits; ++b, ++position)
          value = value << 1 | (row[position >> 3] >> (7 - (position & 7)) & 1);
        context.raw->Put(piece.y + i, piece.x + c, k, context.Curve(value));
      }
    }
  }
}

}  // namespace

void Reader::PrepareDngJpeg(BaseDecoder* decoder) {
  auto* jpeg = dynamic_cast<JPEGCodec*>(decoder);
  if (jpeg == nullptr)
    return;
  jpeg->loader_option = true;
  jpeg->skip_inspect = true;
  jpeg->interleaved_columns = true;
  uint32_t version = 0;
  if (const IFDItem* item = FindItem(0, kDngVersion); item != nullptr && item->count >= 4) {
    for (uint64_t i = 0; i < 4; ++i)
      version = version << 8 | static_cast<uint32_t>(item->GetUInt(i) & 0xFF);
  }
  jpeg->dng_above_1_1 = version > 0x0100FFFF;
  // Lossless JPEG delivers whole bytes: deeper samples arrive as 16-bit words.
  if (tags.bits_per_sample > 8)
    tags.bits_per_sample = 16;
}

ERetcode Reader::DecodeDngRaw(MemoryBitmap* bitmap) {
  if (CameraThumbnailRequested())
    return kUNSF;
  const bool linear = tags.photometric == 34892;
  uint32_t bits = 0;
  // Read from the directory item, not from the tags, because PrepareDngJpeg may have raised the
  // tag's depth to 16. A 12-bit JPEG still counts as 12 bits here.
  GetCurItemU32(258, &bits, 1, 0);
  const uint32_t samples = tags.samples_per_pixel;
  if (samples != (linear ? 3u : 1u) || bits < 8 || bits > 16) {
    Message("DNG: %u samples of %u bits", samples, bits);
    return kUNSF;
  }
  CameraRawJob job;
  // The tone curve: LinearizationTable, its last value repeated, else the identity.
  std::vector<uint16_t> curve(kCurveSize);
  for (uint32_t i = 0; i < kCurveSize; ++i)
    curve[i] = static_cast<uint16_t>(i);
  if (const IFDItem* table = FindItem(-1, kLinearizationTable);
      table != nullptr && IsNumeric(table->type) && table->count > 0) {
    const uint64_t n = std::min<uint64_t>(table->count, kCurveSize);
    for (uint64_t i = 0; i < kCurveSize; ++i) {
      // Inputs past the table take its last entry: with 4096 entries, everything from 4095 up maps
      // to the same value. The count test above keeps n - 1 from wrapping.
      const double v = Real(*table, std::min(i, n - 1));
      curve[i] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
    }
  }
  // The context borrows the vector's storage, so the vector must neither be resized nor go out of
  // scope while samples are unpacked.
  job.context.curve = curve.data();
  job.context.curve_size = kCurveSize;
  if (linear) {
    job.colors = 3;
    // LinearRaw pixels carry all three colours, so there is no pattern word.
    job.context.filters = 0;
    job.linear = 1;
  } else {
    uint32_t filters = 0;
    int32_t record = 3;
    char error[64] = {};
    const ERetcode pattern = ReadCfaPattern(*this, &filters, &record, error, sizeof(error));
    if (pattern != kRCOK) {
      if (error[0] != '\0')
        Message("%s", error);
      return pattern;
    }
    job.context.filters = filters;
    job.colors = record;
  }
  job.format = CameraOutputFormat(*this, bits);
  const bool jpeg = tags.compression == 7;
  if (linear) {
    job.context.unpack = bits == 8 ? UnpackLinear8 : bits == 16 ? UnpackLinear16 : UnpackLinearBits;
  } else if (jpeg) {
    // Deeper JPEG samples arrive as 16-bit words, so a 12-bit image must not take the packed
    // 12-bit reader used for the other compressions.
    job.context.unpack = bits <= 8 ? UnpackBytes : UnpackB16;
  } else {
    job.context.unpack = bits == 8    ? UnpackBytes
                         : bits == 12 ? UnpackP12
                         : bits == 16 ? UnpackB16
                                      : UnpackBits;
  }
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  // Rows and columns are not corrected one by one: the mean of each delta item is added to the
  // mean level to give a single black for the image.
  job.black = MeanOf(*this, kBlackLevel) + MeanOf(*this, kBlackLevelDeltaH) +
              MeanOf(*this, kBlackLevelDeltaV);
  uint32_t white = 0xFFFF;
  if (const IFDItem* item = FindItem(-1, kWhiteLevel); item != nullptr && IsNumeric(item->type))
    white = static_cast<uint32_t>(item->GetUInt(0));
  // The white level counts only through its bit length, so 15000 and 16383 both give 14 bits. A
  // missing item gives 16, and the lower limit keeps the depth at 1 or more.
  job.bits = std::max<int>(static_cast<int>(BitLength(white & 0xFFFF)), 1);
  DngColor(*this, job);
  int64_t origin[2];
  int64_t size[2];
  // Both items are needed; with either missing or out of range the crop fields keep their
  // defaults.
  if (TwoValues(*this, kDefaultCropOrigin, origin) && TwoValues(*this, kDefaultCropSize, size)) {
    // A crop reaching outside the loaded image is refused rather than trimmed.
    if (size[0] < 1 || size[1] < 1 || origin[0] + size[0] > job.raw.width() ||
        origin[1] + size[1] > job.raw.height()) {
      Message("DNG: default crop outside the image");
      return kBADA;
    }
    job.out_left = static_cast<int>(origin[0]);
    job.out_top = static_cast<int>(origin[1]);
    job.out_width = static_cast<int>(size[0]);
    job.out_height = static_cast<int>(size[1]);
  }
  // Comes last because it works from the levels, colours and crop gathered in the job above.
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
