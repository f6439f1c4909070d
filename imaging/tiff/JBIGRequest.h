// The JBIG (ITU-T T.82) layer of the TIFF codec: images of 1, 4, 8, 24 or 32 bits per pixel
// split into bit planes and encoded as one bi-level image entity (BIE) with the JBIG-KIT
// encoder, and BIEs decoded with our own decoder and merged back into packed pixels.
//
// Bit planes: JBIG plane k holds bit k of the pixel value. Images of 4 and 8 bits carry their
// palette in a private COMMENT marker segment right after the header: tag 00 4A 42 47, then
// 2^P entries of four bytes as held in memory (blue, green, red, fourth byte).
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/base/Progress.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/base/VStream.h"

namespace glib {

// The JBIG encoder's output function: writes the bytes to the VStream `output`.
void JBIGWriteCallback(unsigned char* data, size_t length, void* output);

class JBIGEncodeRequest {
 public:
  void SetStream(VStream* output) { output_ = output; }

  // Encodes one image as a BIE with one resolution layer, order ILEAVE|SMID and options
  // TPBON|TPDON|DPON. Rows are (width x bits + 7) / 8 bytes, rounded up to 4 when
  // rows_aligned. 1-bit images are coded so that a JBIG 1 is the palette entry with the lower
  // value (the darker one of a grey palette); 4- and 8-bit images carry the palette comment.
  // False for other depths, when a plane cannot be allocated, or when the stream reports an
  // error.
  bool JBIGEncodeImage(uint32_t width,
                       uint32_t height,
                       const uint8_t* pixels,
                       uint32_t bits_per_pixel,
                       const uint32_t* palette,
                       bool rows_aligned);

 private:
  VStream* output_ = nullptr;
};

class JBIGDecodeRequest {
 public:
  // Pixel buffer for the decoded image: width x height at bits_per_pixel, rows padded to
  // whole bytes or (rows_aligned) to 4 bytes. Null when it cannot be had.
  using AllocateFn = uint8_t* (*)(uint32_t width,
                                  uint32_t height,
                                  uint32_t bits_per_pixel,
                                  bool rows_aligned);
  using FreeFn = void (*)(uint8_t* pixels);

  void Init(VStream* input,
            AllocateFn allocate,
            FreeFn release,
            bool rows_aligned,
            gen::basic_string<char>* error_text,
            ProgressCallback progress,
            void* progress_user);

  // Decodes the BIE at the stream's position (the stream stays big-endian afterwards).
  // keep_depth keeps the plane count as output depth (16 planes always give 24-bit pixels);
  // otherwise 2 to 4 planes give 4 bits, 5 to 8 give 8. Results: the decoder's "BADI",
  // "UNSF", "OMEM"; "UNSF" for more than 8 planes other than 16, 24 and 32; "OMEM" without a
  // pixel buffer; "USRA" when the progress callback cancels. An entity that ended early gives
  // "RCOK" with the truncated flag and the rows decoded, the rest of the image 0.
  ERetcode JBIGDecodeImage(bool keep_depth);

  // Hands the pixel buffer, if any, to the free callback.
  void FreePixels();

  uint8_t* pixels = nullptr;
  bool rows_aligned = false;
  // The allocation callback hands out zeroed memory: the rows that truncated data did not
  // reach are left as they come instead of being cleared (and so touched).
  bool zeroed_pixels = false;
  bool truncated = false;
  uint32_t width = 0;
  uint32_t height = 0;
  // -1 when the image is complete.
  int32_t rows_decoded = -1;
  uint32_t planes = 0;
  uint32_t bits_per_pixel = 0;
  uint32_t palette[256] = {};
  VStream* input = nullptr;
  AllocateFn allocate = nullptr;
  FreeFn release = nullptr;
  gen::basic_string<char>* error_text = nullptr;
  ProgressCallback progress = nullptr;
  void* progress_user = nullptr;
};

}  // namespace glib
