// CCITT strips through the fax coding core, row by row, over exactly the strip's bytes.
#include "imaging/tiff/decode/FAXCodec.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"

namespace glib::Libtiff {
namespace {
constexpr uint16_t kT4Options = 292;
constexpr uint16_t kTileWidth = 322;
}  // namespace

ERetcode FAXCodec::Setup() {
  TSL_RETURN_IF_ERROR(BaseDecoder::Setup());
  const ImageTags& image = owner_.image();
  // Fax coding holds black and white pixels only: rows of deeper samples cannot come from it.
  if (image.bits_per_sample != 1 || image.samples_per_pixel != 1) {
    Message("CCITT fax coding holds 1-bit samples, not %u of %u bits",
            static_cast<unsigned>(image.samples_per_pixel),
            static_cast<unsigned>(image.bits_per_sample));
    return kBADI;
  }
  uint32_t columns = image.image_width > 0 ? static_cast<uint32_t>(image.image_width) : 0;
  uint32_t tile_width = 0;
  if (owner_.parser().GetCurItemU32(kTileWidth, &tile_width, 1, 0)) {
    columns = tile_width;
  }
  if (columns == 0 || columns > INT32_MAX || !FitsDecoderLimit(columns, 1, 1)) {
    Message("fax rows of %u pixels cannot be decoded", columns);
    return kBADI;
  }
  uint32_t options = 0;
  switch (image.compression) {
    case 2:
      options = FAXDecoder::kByteAlign;
      break;
    case 3: {
      uint32_t t4 = 0;
      owner_.parser().GetCurItemU32(kT4Options, &t4, 1, 0);
      // Bit 0: two-dimensional coding; bit 2: fill bits before EOL.
      options = FAXDecoder::kEol | (t4 & 5);
      break;
    }
    case 4:
      options = FAXDecoder::kTwoDimensional;
      break;
    case 32771:
      options = FAXDecoder::kWordAlign;
      break;
    default:
      return kIERR;
  }
  if (fax_ == nullptr) {
    fax_.reset(new (std::nothrow) FAXDecoder());
    if (fax_ == nullptr) {
      return kOMEM;
    }
  }
  if (!fax_->Init(options, static_cast<int32_t>(columns))) {
    return kOMEM;
  }
  // The row buffer holds a fax row and a strip row, whichever is longer, so that an image
  // whose depth is not 1 bit cannot make either side overrun it.
  row_size_ = std::max<uint64_t>((uint64_t{columns} + 7) / 8, bytes_per_row_);
  row_.reset(new (std::nothrow) uint8_t[row_size_]);
  return row_ != nullptr ? kRCOK : kOMEM;
}

void FAXCodec::ReleaseBuffers() {
  if (fax_ != nullptr) {
    fax_->Release();
  }
  fax_.reset();
  row_.reset();
}

ERetcode FAXCodec::Decode(VStream* input, StripOutput& out) {
  if (fax_ == nullptr || row_ == nullptr) {
    return kIERR;
  }
  // The fax decoder reads ahead; a copy of exactly the strip keeps it from decoding the next
  // strip's bytes as this one's rows. A strip the reader already holds in memory (it reads
  // whole strips with one read) ends where the strip ends and needs no copy.
  StripBytes strip;
  VMemStream* bounded = nullptr;
  std::unique_ptr<VMemStream> holder;
  const uint64_t count = owner_.CurrentStripByteCount();
  auto* memory = dynamic_cast<VMemStream*>(input);
  if (memory != nullptr && count != 0 && memory->GetSize() - memory->Tell() <= count) {
    bounded = memory;
  } else if (count != 0) {
    // A strip cut short by the end of the file decodes as far as it goes.
    if (strip.Read(input, count) == kOMEM) {
      return kOMEM;
    }
    holder = std::make_unique<VMemStream>(strip.data.get(), strip.size);
    bounded = holder.get();
  }
  fax_->Begin(bounded != nullptr ? bounded : input);
  for (uint32_t row = 0; !out.full(); ++row) {
    if (!ReportRow(row)) {
      return kUSRA;
    }
    // The row is decoded straight into the output when the output has room for a whole
    // decoder row there; otherwise (a short last row, a stream chunk's end) through row_.
    uint64_t room = 0;
    uint8_t* window = out.Window(row_size_, &room);
    const bool direct = window != nullptr && room >= row_size_;
    uint8_t* target = direct ? window : row_.get();
    std::memset(target, 0, row_size_);
    // The decoder answers false only when it can go no further (the data ended or cannot be
    // decoded from a row's start), and so for every row after as well: the strip stops here,
    // and the rows left are padded as short data, only a few times as far as the data went
    // (see StopsAtData), instead of being decoded and written one by one.
    if (!fax_->DecodeRow(target)) {
      break;
    }
    if (direct ? !out.Commit(bytes_per_row_) : !out.Write(target, bytes_per_row_)) {
      return kWERR;
    }
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
