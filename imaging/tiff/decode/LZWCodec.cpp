// LZW strips through the resumable LZW decoder, fed piecewise from the bounded input.
#include "imaging/tiff/decode/LZWCodec.h"

#include <new>

namespace glib::Libtiff {

ERetcode LZWCodec::Decode(VStream* input, StripOutput& out) {
  if (lzw_ == nullptr) {
    lzw_.reset(new (std::nothrow) LZWDecoder());
    if (lzw_ == nullptr) {
      return kOMEM;
    }
  }
  StripInput in(input, StripInputLength(input, owner_.CurrentStripByteCount()));
  const uint8_t* data = nullptr;
  uint64_t available = in.Peek(&data);
  // Peek leaves the bytes in place, so the two bytes tested here still reach the decoder as the
  // start of its data.
  const bool old_style = available >= 2 && data[0] == 0 && (data[1] & 1) != 0;
  // The decoder object outlives the strip, so each strip must start from a reset with its own code
  // order.
  lzw_->Reset(old_style);
  static constexpr uint8_t kNoInput = 0;
  while (!out.full()) {
    available = in.Peek(&data);
    if (available == 0) {
      // The decoder may still hold output from earlier input.
      data = &kNoInput;
    }
    uint64_t room = 0;
    uint8_t* window = out.Window(out.remaining(), &room);
    if (window == nullptr || room == 0) {
      return kWERR;
    }
    size_t consumed = static_cast<size_t>(available);
    size_t produced = static_cast<size_t>(room);
    bool output_full = false;
    const bool ok = lzw_->Decode(data, &consumed, window, &produced, &output_full);
    // With no input left the decoder was handed a placeholder pointer and a length of 0, so there
    // is nothing to skip.
    if (available != 0) {
      in.Skip(consumed);
    }
    if (!out.Commit(produced)) {
      return kWERR;
    }
    // Once the input is empty, another pass is worth making only if the window was what stopped
    // the decoder; otherwise it has no more to give and the loop would not end.
    if (!ok || lzw_->ended() || (available == 0 && !output_full)) {
      break;
    }
  }
  return kRCOK;
}

}  // namespace glib::Libtiff
