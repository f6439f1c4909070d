// JBIG-KIT's decoder driven over a VStream: the entity is fed in blocks, the announced height
// is replaced by the one VLENGTH resolved to, and the planes of the layer delivered are read
// from the decoder's own buffers.
#include "imaging/tiff/JBIGLayeredDecoder.h"

extern "C" {
#include <jbig.h>
}

#include <cstring>
#include <new>

#include "imaging/tiff/JBIGDecoder.h"

namespace glib {
namespace {

// Bytes handed to JBIG-KIT per call.
constexpr size_t kBlockSize = size_t{64} * 1024;
// YD in the 20-byte header.
constexpr size_t kHeightOffset = 8;

uint64_t CeilHalf(uint64_t value, uint32_t steps) {
  return steps >= 64 ? 1 : (value + (uint64_t{1} << steps) - 1) >> steps;
}

}  // namespace

JBIGLayeredDecoder::JBIGLayeredDecoder() : state_(new jbg_dec_state) {
  jbg_dec_init(state_.get());
}

JBIGLayeredDecoder::~JBIGLayeredDecoder() {
  jbg_dec_free(state_.get());
}

uint64_t JBIGLayeredDecoder::MemoryNeeded(const JBIGHeader& header) {
  const uint64_t full = CeilHalf(header.xd, 3) * header.yd;
  const uint64_t half = CeilHalf(CeilHalf(header.xd, 1), 3) * CeilHalf(header.yd, 1);
  const uint64_t per_layer = sizeof(jbg_ardec_state) + 4 * sizeof(int);
  const uint64_t per_plane = full + half + (uint64_t{header.d} + 1) * per_layer;
  // The expanded and the packed private prediction table.
  return per_plane * header.p + 6912 + 1728;
}

const char* JBIGLayeredDecoder::Message(int code) {
  return jbg_strerror(code);
}

JBIGLayeredDecoder::Outcome JBIGLayeredDecoder::Run(VStream* input, uint32_t height, int* code) {
  std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[kBlockSize]);
  if (!block) {
    *code = JBG_ENOMEM;
    return Outcome::kRejected;
  }
  jbg_dec_state* s = state_.get();
  bool first = true;
  for (;;) {
    const size_t n = input->Read(block.get(), 1, kBlockSize);
    if (n == 0) {
      *code = JBG_EAGAIN;
      TakeImage(false);
      return Outcome::kIncomplete;
    }
    if (first && n >= kHeightOffset + 4) {
      block[kHeightOffset] = static_cast<unsigned char>(height >> 24);
      block[kHeightOffset + 1] = static_cast<unsigned char>(height >> 16);
      block[kHeightOffset + 2] = static_cast<unsigned char>(height >> 8);
      block[kHeightOffset + 3] = static_cast<unsigned char>(height);
    }
    first = false;
    size_t used = 0;
    const int result = jbg_dec_in(s, block.get(), n, &used);
    *code = result;
    // JBG_EOK_INTR only follows a size cap, which is never set here.
    if (result == JBG_EOK || result == JBG_EOK_INTR) {
      TakeImage(true);
      return width_ != 0 && height_ != 0 ? Outcome::kComplete : Outcome::kRejected;
    }
    if (result != JBG_EAGAIN) {
      return Outcome::kRejected;
    }
  }
}

void JBIGLayeredDecoder::TakeImage(bool complete) {
  const jbg_dec_state* s = state_.get();
  width_ = 0;
  height_ = 0;
  pending_height_ = 0;
  if (s->d < 0 || s->s == nullptr) {
    return;
  }
  const bool layers_outermost = (s->order & (JBG_ILEAVE | JBG_SEQ)) == JBG_ILEAVE;
  if (!complete) {
    // Only a layer-outermost order leaves whole layers behind an incomplete entity: the
    // layers below the one being decoded. Elsewhere the buffers hold lines never written.
    if (!layers_outermost || s->ii[0] < 1) {
      return;
    }
    const uint32_t steps = static_cast<uint32_t>(s->d) - static_cast<uint32_t>(s->ii[0]);
    pending_height_ = static_cast<uint32_t>(CeilHalf(s->yd, steps));
  }
  // Both sizes are at most the header's, which fit 32 bits.
  width_ = static_cast<uint32_t>(jbg_dec_getwidth(s));
  height_ = static_cast<uint32_t>(jbg_dec_getheight(s));
}

const uint8_t* JBIGLayeredDecoder::plane(uint32_t index) const {
  if (width_ == 0) {
    return nullptr;
  }
  return jbg_dec_getimage(state_.get(), static_cast<int>(index));
}

}  // namespace glib
