// The decoder of JPEG strips: Compression 7 (TIFF Technical Note 2, with JPEGTables) and the
// old style, Compression 6.
#pragma once

#include <vector>

#include "imaging/base/PixelFormat.h"
#include "imaging/tiff/decode/OldJpegStream.h"
#include "imaging/tiff/decode/StripDecoder.h"

namespace glib::Libtiff {

// Each strip or tile is decoded whole by the JPEG codec into page memory and copied out as
// packed rows, clipped at or padded to the expected size. Data the codec cannot decode give
// "BADI"; damaged entropy data that the codec could cut give short data.
class JPEGCodec : public StripDecoder {
 public:
  using StripDecoder::StripDecoder;

  // Reads the first strip's markers and sets the image's size, BitsPerSample, SamplesPerPixel
  // (and Photometric when the file has none) from the JPEG's frame, in the reader and the
  // directory. Old-style files without usable strip tags get theirs from the interchange
  // block. Skipped when `skip_inspect` is set or FillOrder is 2.
  ERetcode Inspect() override;
  ERetcode Setup() override;
  void ReleaseBuffers() override;

  // Options that the camera-raw set-up may set before Inspect.
  bool skip_inspect = false;
  // The components are interleaved columns: the width is multiplied by the component count
  // and the data count as one component.
  bool interleaved_columns = false;
  bool dng_above_1_1 = false;
  // The strip data are stored as 16-bit words with their two bytes exchanged.
  bool swapped_words = false;
  // Raw samples: the components as decoded (8 or 16 bits), no colour conversion.
  bool loader_option = false;

 protected:
  ERetcode Decode(VStream* input, StripOutput& out) override;

 private:
  ERetcode BuildStream(VStream* input, std::vector<uint8_t>* stream);

  std::vector<uint8_t> tables_;  // JPEGTables of Compression 7
  bool has_tables_ = false;
  OldJpegTables old_;
  std::vector<uint8_t> kept_sos_;
  EFormat output_format_ = EFormat::kRgb24;
};

}  // namespace glib::Libtiff
