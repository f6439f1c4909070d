// Decoding of JBIG entities with differential resolution layers (D above 0) through JBIG-KIT's
// decoder, which JBIGDecoder hands such entities to.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/base/VStream.h"

struct jbg_dec_state;

namespace glib {

struct JBIGHeader;

class JBIGLayeredDecoder {
 public:
  enum class Outcome { kComplete, kIncomplete, kRejected };

  JBIGLayeredDecoder();
  ~JBIGLayeredDecoder();
  JBIGLayeredDecoder(const JBIGLayeredDecoder&) = delete;
  JBIGLayeredDecoder& operator=(const JBIGLayeredDecoder&) = delete;

  // The bytes JBIG-KIT allocates for an entity with this header: per plane the image at the
  // highest layer, the layer below it and one arithmetic decoder per layer. Callers compare
  // it with the decoder limit first, since JBIG-KIT aborts the process when malloc fails.
  static uint64_t MemoryNeeded(const JBIGHeader& header);

  // Feeds the entity from `input`, positioned at its header, until every stripe data entity is
  // decoded, JBIG-KIT refuses the entity or the input ends. `height` stands in for the
  // header's YD, so that an entity with VLENGTH is decoded at the height its NEWLEN segment
  // gives. `code` receives JBIG-KIT's result.
  Outcome Run(VStream* input, uint32_t height, int* code);

  // The image delivered: the highest resolution layer after a complete run; after an
  // incomplete one of an entity whose layers come one after another, the last complete layer
  // (width and height 0 when there is none, or when the layers are interleaved with planes or
  // stripes, where no layer is known to be whole).
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  // Rows of ceil(width / 8) bytes, first pixel in the most significant bit, 1 = black.
  const uint8_t* plane(uint32_t index) const;
  // Height of the layer that was being decoded when an incomplete run stopped.
  uint32_t pending_layer_height() const { return pending_height_; }

  // JBIG-KIT's text for a result code.
  static const char* Message(int code);

 private:
  void TakeImage(bool complete);

  std::unique_ptr<jbg_dec_state> state_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t pending_height_ = 0;
};

}  // namespace glib
