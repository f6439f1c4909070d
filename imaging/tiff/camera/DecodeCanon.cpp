// The Canon converter: the EOS-1D and EOS-1DS (one lossless JPEG of 16-bit samples) and the
// CR2 models (lossless JPEG slices with dark columns and margins), with the Canon white
// balance from the maker note.
#include <algorithm>
#include <cmath>

#include "imaging/tiff/camera/CameraRawJob.h"
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/decode/JPEGCodec.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

// These two models have no row in kCr2Models, and that absence is what sends them down the plain
// 16-bit path in DecodeCanonRaw.
constexpr int32_t kEos1d = 0x200;
constexpr int32_t kEos1ds = 0x201;
constexpr int32_t kEos1dsMark2 = 0x202;
constexpr int32_t kEos5dMark2 = 0x2A4;
constexpr uint16_t kSliceTag = 50752;

struct CanonModel {
  int32_t model;
  int left;
  int top;
  uint32_t filters;
};

// The columns are model id, left margin, top margin and CFA word. DecodeCanonRaw treats 0xB4B4B4B4
// as a four-colour pattern and the other words as three-colour, so a row with a new word needs
// that test looked at as well.
constexpr CanonModel kCr2Models[] = {
    {0x202, 98, 13, 0xB4B4B4B4}, {0x203, 62, 20, 0xB4B4B4B4}, {0x204, 74, 12, 0xB4B4B4B4},
    {0x205, 76, 20, 0xB4B4B4B4}, {0x206, 72, 12, 0xB4B4B4B4}, {0x207, 74, 12, 0xB4B4B4B4},
    {0x208, 31, 19, 0x16161616}, {0x2A1, 42, 14, 0x94949494}, {0x2A5, 42, 14, 0x94949494},
    {0x2A2, 22, 18, 0x94949494}, {0x2A3, 90, 34, 0xB4B4B4B4}, {0x2A4, 158, 51, 0xB4B4B4B4},
    {0x2A6, 42, 18, 0x94949494}, {0x2B9, 48, 12, 0x94949494},
};

const CanonModel* FindCr2Model(int32_t model) {
  for (const CanonModel& m : kCr2Models) {
    if (m.model == model)
      return &m;
  }
  return nullptr;
}

// The decoded JPEG samples in decoding order, placed by the slice layout; dark columns
// gathered, rows above the top margin dropped.
struct SliceState {
  // Carried from one piece to the next, because a sample's place follows from its number in the
  // whole stream. Pieces must therefore arrive in decoding order, without gaps.
  uint64_t next = 0;  // number of the next sample k
  uint32_t slices = 0;
  uint32_t slice_width = 0;
  uint32_t last_width = 0;
  bool sliced = false;
  uint32_t jpeg_width = 0;
  uint32_t jpeg_rows = 0;
  int left = 0;
  int top = 0;
};

// Turns a running sample number into a row and column. With 2 slices of 1000 columns, a last one
// of 500 and 10 rows, a full slice holds 10000 samples: sample 12345 is number 2345 of slice 1, so
// row 2, column 1345. Sample 20600 is number 600 of the last slice, so row 1, column 2100.
void UnpackSlices(const RowPiece& piece, RawUnpackContext& context) {
  auto& s = *static_cast<SliceState*>(context.maker);
  const uint64_t samples = PieceBytes(piece) / 2;
  // Used as a divisor for sliced data; DecodeCanonRaw has refused a zero slice width and an image
  // no taller than the top margin before this runs.
  const uint64_t per_slice = uint64_t{s.slice_width} * s.jpeg_rows;
  for (uint64_t n = 0; n < samples; ++n, ++s.next) {
    const uint32_t value = uint32_t{piece.source[2 * n]} << 8 | piece.source[2 * n + 1];
    uint64_t row;
    uint64_t col;
    if (s.sliced) {
      uint64_t i = s.next / per_slice;
      uint64_t width = s.slice_width;
      // Samples past the full slices belong to the last one, which has its own width; holding i at
      // the slice count keeps their column offset right.
      if (i >= s.slices) {
        i = s.slices;
        width = s.last_width;
      }
      const uint64_t k = s.next - i * per_slice;
      row = k / width;
      col = k % width + i * s.slice_width;
    } else {
      row = s.next / s.jpeg_width;
      col = s.next % s.jpeg_width;
    }
    // The upper bounds keep the narrowing to int below from wrapping. Rows above the top margin
    // are left out of the dark sums too.
    if (row < static_cast<uint64_t>(s.top) || row >= (uint64_t{1} << 31) ||
        col >= (uint64_t{1} << 31))
      continue;
    const int r = static_cast<int>(row);
    const int c = static_cast<int>(col);
    if (c >= s.left) {
      context.Store(r - s.top, c - s.left, value);
    } else if (c >= 2 && c <= s.left - 3) {
      // Parity is counted from the first image column, so it agrees with the column parity
      // ApplyDarkColumns corrects. Two columns at either end of the margin are left out: a left
      // margin of 42 uses columns 2 to 39.
      context.dark_sum[(c - s.left) & 1] += value;
      ++context.dark_count;
    }
  }
}

// Black from the dark columns, and the difference of their two parities added to every odd
// column of the image.
void ApplyDarkColumns(CameraRawJob& job) {
  RawUnpackContext& c = job.context;
  // Without dark samples the black level stays as it was, and the divisions below never see zero.
  if (c.dark_count == 0)
    return;
  // The count covers both parities together, so half of it serves as the divisor of each sum.
  const double half = static_cast<double>(c.dark_count) / 2;
  double dark0 = static_cast<double>(c.dark_sum[0]) / half;
  double dark1 = static_cast<double>(c.dark_sum[1]) / half;
  // With dark means of 130 for even and 127 for odd columns the difference is 3: odd columns are
  // raised by 3, the odd mean becomes 130 as well, and black comes out as 130.
  const int difference = static_cast<int>(dark0 - dark1);
  if (difference != 0) {
    for (int r = 0; r < job.raw.height(); ++r) {
      for (int col = 1; col < job.raw.width(); col += 2) {
        uint16_t& v = job.raw.At(r, col)[CfaColor(c.filters, r, col)];
        // The sum is taken in int and clamped, since a negative or oversized result would wrap in
        // the 16-bit sample.
        v = static_cast<uint16_t>(std::clamp(int{v} + difference, 0, 65535));
      }
    }
  }
  dark1 += difference;
  job.black = static_cast<int>((dark0 + dark1 + 1) / 2);
}

// The Canon white balance of the maker note into `multipliers` (which hold the daylight ones).
void CanonWhiteBalance(Reader& reader, float multipliers[4], int colors) {
  // Tries item 0x4001 first and the older table 0x0029 second. Each early return before a complete
  // set of values leaves the caller's daylight multipliers in force.
  bool nikon_style = false;
  const int32_t note = reader.FindMakerNoteDirectory(&nikon_style);
  if (note < 0)
    return;
  const IFDItem* color = reader.FindItem(note, 0x4001);
  if (color != nullptr && color->type == 3 && color->count > 28) {
    // The item's length tells where the four values start: 25 for 582 values, 34 for 653,
    // otherwise 63. An item too short for its start falls through to the older table.
    const uint64_t from = color->count == 582 ? 25 : color->count == 653 ? 34 : 63;
    if (from + 4 <= color->count) {
      const float r = static_cast<float>(color->GetUInt(from));
      const float g = static_cast<float>(color->GetUInt(from + 1));
      const float g2 = static_cast<float>(color->GetUInt(from + 2));
      const float b = static_cast<float>(color->GetUInt(from + 3));
      if (r > 0 && g > 0 && b > 0) {
        // The file order is red, green, second green, blue, while the multipliers keep the second
        // green in slot 3.
        multipliers[0] = r;
        multipliers[1] = g;
        multipliers[2] = b;
        multipliers[3] = g2;
        NormalizeMultipliers(multipliers, colors);
      }
      return;
    }
  }
  uint32_t index = 0;
  const IFDItem* shot = reader.FindItem(note, 0x0004);
  if (shot != nullptr && shot->count >= 27 && shot->count <= 34 && shot->element_size == 2)
    index = static_cast<uint32_t>(shot->GetUInt(7));
  const IFDItem* table = reader.FindItem(note, 0x0029);
  if (table == nullptr || table->type != 1)
    return;
  static constexpr char kSlots[] = "012347800000005896";
  // The digit at the shot's index names a 32-byte record after an 8-byte head: index 5 gives 7, so
  // byte 232. An index of 18 or more would run off the string and takes record 0.
  const uint32_t n = index < 18 ? static_cast<uint32_t>(kSlots[index] - '0') : 0;
  const uint64_t at = 8 + 32 * uint64_t{n};
  if (at + 16 > table->count)
    return;
  float v[4];
  for (int i = 0; i < 4; ++i) {
    // Each value is a little-endian 16-bit word, read at steps of four bytes.
    const uint8_t* p = table->values + at + 4 * static_cast<uint64_t>(i);
    v[i] = static_cast<float>(p[0] | p[1] << 8);
  }
  if (v[0] <= 0 || v[1] <= 0 || v[2] <= 0)
    return;
  // The first two values are stored in the opposite order to the multipliers, hence the swap.
  multipliers[0] = v[1];
  multipliers[1] = v[0];
  multipliers[2] = v[2];
  multipliers[3] = v[3];
  NormalizeMultipliers(multipliers, colors);
}

}  // namespace

// Sets the JPEG decoder's options by model; a decoder of another kind is left untouched.
void Reader::PrepareCanonJpeg(BaseDecoder* decoder) {
  auto* jpeg = dynamic_cast<JPEGCodec*>(decoder);
  if (jpeg == nullptr)
    return;
  jpeg->loader_option = true;
  if (cameraModel == kEos1d || cameraModel == kEos1ds)
    jpeg->skip_inspect = true;
  else
    jpeg->interleaved_columns = true;
}

ERetcode Reader::DecodeCanonRaw(MemoryBitmap* bitmap) {
  const int32_t model = cameraModel;
  const CanonModel* cr2 = FindCr2Model(model);
  if (CameraThumbnailRequested() || (cr2 == nullptr && model != kEos1d && model != kEos1ds))
    return CameraUnsupported();
  CameraRawJob job;
  job.format = CameraOutputFormat(*this, tags.bits_per_sample);
  job.bits = model == kEos5dMark2 ? 14 : 12;
  SliceState slices;
  if (cr2 == nullptr) {
    job.context.filters = 0x61616161;
    MarkSecondGreen(&job.context.filters, 3);
    job.context.unpack = UnpackB16;
  } else {
    job.context.filters = cr2->filters;
    // The colour count must be settled before MarkSecondGreen, which receives it along with the
    // pattern word.
    job.colors = cr2->filters == 0xB4B4B4B4 ? 4 : 3;
    MarkSecondGreen(&job.context.filters, job.colors);
    slices.left = cr2->left;
    slices.top = cr2->top;
    // The slice layout covers the full width and height with margins; the job itself gets the
    // trimmed size further down.
    slices.jpeg_width = static_cast<uint32_t>(tags.image_width);
    slices.jpeg_rows = static_cast<uint32_t>(tags.image_length);
    if (const IFDItem* item = FindItem(static_cast<int32_t>(current()), kSliceTag);
        item != nullptr && item->count >= 3) {
      slices.sliced = true;
      slices.slices = static_cast<uint32_t>(item->GetUInt(0));
      slices.slice_width = static_cast<uint32_t>(item->GetUInt(1));
      slices.last_width = static_cast<uint32_t>(item->GetUInt(2));
      // Slices must be at least a column wide and together fit the raw width.
      const uint64_t total = uint64_t{slices.slices} * slices.slice_width + slices.last_width;
      // Together with the clamp in UnpackSlices this keeps computed columns inside the raw width:
      // 2 x 1728 + 1888 needs a width of at least 5344.
      if (slices.slice_width == 0 || slices.last_width == 0 || total > slices.jpeg_width) {
        Message("CR2 slices %u x %u + %u do not fit the width %u", slices.slices,
                slices.slice_width, slices.last_width, slices.jpeg_width);
        return kBADI;
      }
    }
    if (tags.image_width <= cr2->left || tags.image_length <= cr2->top) {
      Message("CR2 image of %dx%d within margins %d, %d", tags.image_width, tags.image_length,
              cr2->left, cr2->top);
      return kBADI;
    }
    job.raw_width = tags.image_width - cr2->left;
    job.raw_height = tags.image_length - cr2->top;
    job.context.unpack = UnpackSlices;
    // The job borrows this local state, so it has to stay alive until CameraLoad has returned.
    job.context.maker = &slices;
  }
  TSL_RETURN_IF_ERROR(CameraLoad(job, bitmap));
  if (cr2 != nullptr) {
    // The dark sums are complete only once the whole image has been loaded.
    ApplyDarkColumns(job);
    uint32_t exif_width = 0;
    uint32_t exif_height = 0;
    if (ReadExifPixelSize(*this, &exif_width, &exif_height)) {
      const int w = job.raw.width();
      const int h = job.raw.height();
      // For this model the Exif area does not start at the corner: 10 + 4992 = 5002 fits the width
      // 5010, and 5 + 3328 = 3333 fits the height 3336.
      if (model == kEos1dsMark2 && w == 5010 && h == 3336 && exif_width == 4992 &&
          exif_height == 3328) {
        job.out_left = 10;
        job.out_top = 5;
      }
      if (exif_width >= 1 && exif_height >= 1 &&
          job.out_left + static_cast<int64_t>(exif_width) <= w &&
          job.out_top + static_cast<int64_t>(exif_height) <= h) {
        job.out_width = static_cast<int>(exif_width);
        job.out_height = static_cast<int>(exif_height);
      } else {
        // An Exif size that does not fit is ignored, and the offsets go back to zero so that no
        // shifted crop remains.
        job.out_left = job.out_top = 0;
      }
    }
  }
  CameraMatrixFromTable(job, kMakerCanon, model);
  // Runs after the matrix step because it replaces the daylight multipliers, and falls back on
  // them when the maker note has no usable balance.
  CanonWhiteBalance(*this, job.multipliers, job.colors);
  return CameraDevelop(job, bitmap);
}

}  // namespace glib::Libtiff
