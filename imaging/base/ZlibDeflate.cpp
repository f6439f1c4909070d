#include "imaging/base/ZlibDeflate.h"

#include <zlib.h>

#include "imaging/base/VStream.h"

namespace glib {

namespace {
constexpr size_t kChunk = 16384;
}

struct ZlibDeflate::State {
  z_stream z{};
  uint8_t out[kChunk];
};

ZlibDeflate::ZlibDeflate() = default;

ZlibDeflate::~ZlibDeflate() {
  End();
}

void ZlibDeflate::End() {
  if (active_) {
    deflateEnd(&state_->z);
    active_ = false;
  }
}

bool ZlibDeflate::Begin(VStream* output, int level) {
  End();
  if (!state_) {
    state_ = std::make_unique<State>();
  }
  state_->z = z_stream{};
  if (deflateInit(&state_->z, ClampLevel(level)) != Z_OK) {
    return false;
  }
  output_ = output;
  active_ = true;
  return true;
}

bool ZlibDeflate::Pump(int flush) {
  z_stream& z = state_->z;
  for (;;) {
    z.next_out = state_->out;
    z.avail_out = kChunk;
    const int rc = deflate(&z, flush);
    if (rc == Z_STREAM_ERROR) {
      return false;
    }
    const size_t produced = kChunk - z.avail_out;
    if (produced != 0 && output_->Write(state_->out, 1, produced) != produced) {
      return false;
    }
    if (flush == Z_FINISH ? rc == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) {
      return true;
    }
    if (rc == Z_BUF_ERROR && produced == 0) {
      return flush != Z_FINISH;
    }
  }
}

bool ZlibDeflate::Write(const uint8_t* data, size_t length) {
  if (!active_) {
    return false;
  }
  z_stream& z = state_->z;
  while (length != 0) {
    // avail_in is 32 bits wide: feed large buffers in pieces.
    const uInt piece = length > 0x40000000 ? 0x40000000 : static_cast<uInt>(length);
    z.next_in = const_cast<Bytef*>(data);
    z.avail_in = piece;
    if (!Pump(Z_NO_FLUSH)) {
      return false;
    }
    data += piece;
    length -= piece;
  }
  return true;
}

bool ZlibDeflate::Finish() {
  if (!active_) {
    return false;
  }
  state_->z.next_in = nullptr;
  state_->z.avail_in = 0;
  const bool ok = Pump(Z_FINISH);
  End();
  return ok;
}

bool DeflateStream(VStream* input, VStream* output, int level) {
  ZlibDeflate deflater;
  if (!deflater.Begin(output, level)) {
    return false;
  }
  uint8_t buffer[kChunk];
  for (;;) {
    const size_t got = input->Read(buffer, 1, sizeof(buffer));
    if (got == 0) {
      break;
    }
    if (!deflater.Write(buffer, got)) {
      return false;
    }
  }
  if (input->HasError()) {
    return false;
  }
  return deflater.Finish();
}

}  // namespace glib
