// The shared part of the TIFF strip decoders: the row length, the short-data answer, row
// progress and messages.
#include "imaging/tiff/decode/BaseDecoder.h"

#include <cstdarg>

#include "imaging/base/DecoderLimits.h"
#include "imaging/codec/Parser.h"

namespace glib::Libtiff {
namespace {
constexpr uint16_t kTileWidthTag = 322;
}  // namespace

ERetcode BaseDecoder::Inspect() {
  return kRCOK;
}

ERetcode BaseDecoder::Setup() {
  const ImageTags& image = owner_.image();
  uint64_t bits_per_pixel = image.bits_per_sample;
  if (image.planar_configuration != 2) {
    bits_per_pixel *= image.samples_per_pixel;
  }
  uint64_t width = image.image_width > 0 ? static_cast<uint64_t>(image.image_width) : 0;
  uint32_t tile_width = 0;
  if (owner_.parser().GetCurItemU32(kTileWidthTag, &tile_width, 1, 0)) {
    width = tile_width;
  }
  // Both factors are 32-bit, so the product fits in 64 bits.
  const uint64_t row = (width * bits_per_pixel + 7) / 8;
  if (row == 0 || row > UINT32_MAX) {
    Message("row of %llu pixels at %llu bits cannot be decoded",
            static_cast<unsigned long long>(width),
            static_cast<unsigned long long>(bits_per_pixel));
    return kBADI;
  }
  // Decoders keep row buffers of this length.
  if (!FitsDecoderLimit(width, 1, bits_per_pixel)) {
    return kOMEM;
  }
  bytes_per_row_ = static_cast<uint32_t>(row);
  return kRCOK;
}

ERetcode BaseDecoder::ShortData() {
  if (owner_.strict()) {
    return kBADI;
  }
  owner_.SetTruncated();
  return kRCOK;
}

uint64_t BaseDecoder::PadEnd(uint64_t done, uint64_t expected) const {
  // done is at most expected, a 32-bit size, so neither product overflows.
  if (bytes_per_row_ == 0 || done >= expected / kPadFactor) {
    return expected;
  }
  const uint64_t far = done * kPadFactor;
  const uint64_t end = (far + bytes_per_row_ - 1) / bytes_per_row_ * bytes_per_row_;
  return end < expected ? end : expected;
}

bool BaseDecoder::ReportRow(uint32_t row) {
  if (progress_step_ <= 0 || progress_ == nullptr || progress_info_ == nullptr ||
      row % static_cast<uint32_t>(progress_step_) != 0) {
    return true;
  }
  progress_info_->current = static_cast<int32_t>(row + 1);
  return progress_(progress_info_);
}

void BaseDecoder::Message(const char* format, ...) {
  gen::basic_string<char>* text = owner_.error_text();
  if (text == nullptr) {
    return;
  }
  va_list args;
  va_start(args, format);
  gen::FormatV(*text, format, args);
  va_end(args);
}

}  // namespace glib::Libtiff
