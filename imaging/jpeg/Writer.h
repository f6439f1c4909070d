// The JPEG writer: every setting of one JPEG file to be written (ITU-T T.81 frame kind,
// colour model, quality, sampling, restart interval, scans), the application segments and
// the producer comment. It creates the encoder for the frame kind and feeds it rows pass by
// pass; every byte of the file leaves through WriteBytes, which a derived class implements
// (glib::Libjpeg::Saver writes to a VStream).
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/base/Array.h"
#include "imaging/base/PixelFormat.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/String.h"
#include "imaging/options/JpegScanDesc.h"

namespace glib::Libjpeg {

class BaseEncoder;

// The segments of one APPn marker: one byte array per segment, each the payload without
// marker and length (1..65533 bytes).
class APPxx : public gen::array_ptr<gen::array<unsigned char>> {
 public:
  APPxx() : gen::array_ptr<gen::array<unsigned char>>(64, 32) {}
};

// SOF marker codes of the frame kinds the writer supports.
inline constexpr int kFrameBaseline = 192;
inline constexpr int kFrameExtended = 193;
inline constexpr int kFrameProgressive = 194;
inline constexpr int kFrameLossless = 195;

// The producer comment written when the comment switch is on.
inline constexpr const char* kProducerComment = "Created by Norvane Lumicraft";

class Writer {
 public:
  Writer();
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;
  virtual ~Writer();

  // Receives every byte of the file, in file order.
  virtual void WriteBytes(const uint8_t* data, size_t length) = 0;

  // Adds a copy of data as one segment of marker (0xE0..0xEF), after emptying the marker's
  // segments when replace is set. False for another marker, no data, length 0 or length
  // above 65533. With null data it only makes sure the 16 slots exist.
  bool AddSegment(int marker, const uint8_t* data, size_t length, bool replace);
  // APP0: JFIF 1.02 with the densities, then a JFXX thumbnail of width x height RGB pixels
  // (3 bytes each, copied unchanged). False, adding nothing, for a size outside 1..255 or
  // no pixels.
  bool WriteJFIF(int width, int height, const uint8_t* pixels);
  // APP1: "Exif\0\0" and the block (a TIFF stream). False for no block.
  bool WriteExif(const uint8_t* block, size_t length);
  // APP13: a Photoshop 3.0 image resource 0x0404 (IPTC) holding the data. False for no data.
  bool WritePhotoshop(const uint8_t* data, size_t length);

  // Checks the settings and creates the encoder for the frame kind; runs its set-up.
  ERetcode CreateEncoder();
  // Passes the encoder needs: scans, plus one when optimise is set; 0 without an encoder.
  int PassCount() const;
  // Gives the encoder one row of the current pass, in the input format.
  ERetcode PutRow(const uint8_t* row);
  // Writes "Unsupported destination pixel type: '...'" into the error text when one is
  // attached and quiet is false; returns code.
  ERetcode ReportUnsupported(ERetcode code, bool quiet);
  // Replaces the error text, when one is attached.
  void SetError(const char* text);

  // Settings; the callers set them directly before Save or CreateEncoder.
  gen::basic_string<char> producer_comment;
  gen::array<ScanDesc> scans{64, 32};
  gen::basic_string<char>* error_text = nullptr;
  int frame_kind = -1;
  EFormat input_format = EFormat::kUnknown;
  EFormat color_model = EFormat::kUnknown;
  int restart_interval = 0;  // in MCU rows
  int row_counter = 0;
  int pass_counter = 0;
  int pass_count = 0;
  int width = 0;
  int height = 0;
  int quality = 75;
  int point_transform = 0;
  int predictor = 1;  // 1..7, 0 none, -1 automatic
  int precision = 0;
  int components = 0;
  uint16_t x_density = 96;
  uint16_t y_density = 96;
  uint8_t sampling[4] = {0x11, 0x11, 0x11, 0x11};
  bool optimize = false;
  bool comment = true;
  bool interleave = true;

  // The segments of APP0 to APP15; empty until a segment operation runs, then 16 slots.
  gen::array_ptr<APPxx> segments{64, 32};

 private:
  std::unique_ptr<BaseEncoder> encoder_;
};

}  // namespace glib::Libjpeg
