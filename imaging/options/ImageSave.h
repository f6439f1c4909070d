// Save-option records: glib::ImageSave and one subclass per output format. The save
// operations read the base's resolution, colour-reduction and append fields; the registry
// picks the saver by the format id; each saver takes its own subclass by dynamic type.
// Records are plain data: builders assign fields, savers read them and may write back the
// corrections they document.
#pragma once

#include <cstdint>

#include "imaging/base/Array.h"
#include "imaging/base/PixelFormat.h"
#include "imaging/base/String.h"
#include "imaging/options/JpegScanDesc.h"

namespace glib {

namespace Libtiff {
// An extra tag for the TIFF writer; the TIFF codec fills and reads it.
// With set on, a text of more than one character (text_length counting its terminator)
// becomes an ASCII tag, else a count of 1 takes `value`, else `data` holds count values of the
// type. With set off the tag is removed.
struct TagCustomize {
  virtual ~TagCustomize() = default;
  uint16_t tag = 0;
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;
  uint32_t text_length = 0;
  gen::basic_string<char> text;
  gen::array<uint8_t> data;
  uint8_t set = 1;
};
}  // namespace Libtiff

// Format ids: the three-letter text in the low three bytes, first letter most significant.
inline constexpr uint32_t kFormatTIF = 0x3C544946;
inline constexpr uint32_t kFormatJPG = 0x0C4A5047;
inline constexpr uint32_t kFormatGIF = 0x3A474946;
inline constexpr uint32_t kFormatBMP = 0x2C424D50;
inline constexpr uint32_t kFormatBMA = 0x00424D41;
inline constexpr uint32_t kFormatCLP = 0x10434C50;
inline constexpr uint32_t kFormatPNG = 0x2C504E47;
inline constexpr uint32_t kFormatJNG = 0x244A4E47;
inline constexpr uint32_t kFormatMNG = 0x364D4E47;
inline constexpr uint32_t kFormatPCX = 0x08504358;
inline constexpr uint32_t kFormatDCX = 0x10444358;
inline constexpr uint32_t kFormatPDF = 0x90504446;
inline constexpr uint32_t kFormatTGA = 0x28544741;

class ImageSave {
 public:
  explicit ImageSave(uint32_t format_id) : format_id(format_id) {}
  ImageSave(const ImageSave&) = delete;
  ImageSave& operator=(const ImageSave&) = delete;
  virtual ~ImageSave() = default;

  uint32_t format_id;
  // Pixel format of the file; the save reduces colours to it when it has 8 bits or fewer.
  EFormat target = EFormat::kRgb24;
  int32_t first_page = 0;
  int32_t page_count = -1;
  int32_t reserved1 = 0;
  int32_t reserved2 = 0;
  // Largest embedded thumbnail (at most 256 is used).
  int32_t thumbnail_width = 132;
  int32_t thumbnail_height = 100;
  // Dots per inch written to the file; 0 takes the image's.
  float x_resolution = 0.0f;
  float y_resolution = 0.0f;
  // Colours of a reduced palette; the save replaces a value outside 2..256 by 256 here.
  int32_t colors = 256;
  // Depth of the colour reducer's tree when more than 16 colours are made.
  int32_t tree_depth = 8;
  uint8_t reserved_byte = 127;
  uint8_t dither = 1;
  uint8_t gray = 0;
  // Add the page to an existing file; the file save clears it when the file does not exist.
  uint8_t append = 0;
  // Write the producer text where the format has a place for it.
  uint8_t producer_text = 1;
  // The file save opens the output and hands the saver a stream; 0 when the saver writes to
  // the path itself.
  uint8_t open_file = 1;
  // Embed a thumbnail within the limits above (not when appending).
  uint8_t thumbnail = 0;
};

class BMPSave : public ImageSave {
 public:
  BMPSave() : ImageSave(kFormatBMP) {}
  // Rows first row first with a negative height; 0 writes bottom-up.
  uint8_t top_down = 0;
};

// Also the DCX record: the format id is then set to DCX and the saver writes a DCX page.
class PCXSave : public ImageSave {
 public:
  PCXSave() : ImageSave(kFormatPCX) {}
};

class GIFSave : public ImageSave {
 public:
  GIFSave() : ImageSave(kFormatGIF) {
    target = EFormat::kIndexed8;
    color_count_link = &colors;
  }
  // The GIF savers read and the raster session writes the colour count through it.
  int32_t* color_count_link;
  int32_t reserved_word = -1;
  // Milliseconds, written as hundredths (value / 10); 0 means 100.
  int32_t frame_delay = 10;
  // Looping extension and per-frame graphic control extensions.
  uint8_t animation = 0;
  uint8_t interlace = 0;
  uint8_t writer_switch = 1;
  uint8_t reserved_flag = 0;
};

// Three metadata blocks: 1 Exif (JPEG APP1 "Exif"), 2 the Photoshop resource block with its
// IPTC data (JPEG APP13 "Photoshop 3.0"), 3 unused.
class MetadataSave : public ImageSave {
 public:
  using ImageSave::ImageSave;
  const uint8_t* block1 = nullptr;
  const uint8_t* block2 = nullptr;
  const uint8_t* block3 = nullptr;
  uint32_t block1_size = 0;
  uint32_t block2_size = 0;
  uint32_t block3_size = 0;
};

class JPGSave : public MetadataSave {
 public:
  JPGSave() : MetadataSave(kFormatJPG) { target = EFormat::kYCbCr24; }
  gen::array<Libjpeg::ScanDesc> scans{64, 32};
  // 0xC0 baseline, 0xC2 progressive.
  int32_t sof_marker = 0xC0;
  // One byte per component (0x11: one by one).
  uint32_t sampling = 0x11111111;
  int32_t quality = 75;
  // The codec words: restart interval, lossless predictor, point transform.
  int32_t restart_interval = 0;
  int32_t predictor = 1;
  int32_t point_transform = 0;
  // The codec bytes: optimise the Huffman tables, interleave the scans.
  uint8_t optimize = 0;
  uint8_t interleave = 1;
};

class TIFSave : public MetadataSave {
 public:
  TIFSave() : MetadataSave(kFormatTIF) {}
  ~TIFSave() override = default;
  // TIFF Compression value (1 none, 2-4 CCITT, 5 LZW, 6/7 JPEG, 8/32946 Deflate, 32773
  // PackBits; 32771 and 34661 bilevel codings).
  int32_t compression = 5;
  // 5 keeps an alpha channel; the raster session also sets 5 to ask for CMYK output, which
  // the TIFF saver reads from this same field. Cleared to -1 for bilevel codings and JPEG.
  int32_t alpha_mode = -1;
  int32_t rows_per_strip = -1;
  int32_t deflate_level = -1;
  // T4Options with Group 3.
  int32_t group3_options = 0;
  int32_t jpeg_quality = 75;
  int32_t fill_order = 1;
  uint32_t jpeg_sampling = 0x11111111;
  // 0 by the palette's brightness, 1 WhiteIsZero, 2 BlackIsZero.
  int32_t bilevel_photometric = 0;
  uint8_t big_tiff = 0;
  uint8_t tiles = 0;
  uint8_t strips = 1;
  // The TIFF writer's flag: 1 writes a little-endian file.
  uint8_t little_endian = 1;
  // With LZW or Deflate and 8- or 16-bit samples writes horizontal differencing.
  int32_t predictor = 1;
  gen::array_ptr<Libtiff::TagCustomize> custom_tags{64, 32};
  int32_t reserved_word = 0;
};

// The PNG family.
class XNGSave : public ImageSave {
 public:
  explicit XNGSave(uint32_t format_id) : ImageSave(format_id) {}
  // tEXt chunks, written only when both lists have the same count.
  gen::array_ptr<gen::basic_string<char>> text_keys{64, 32};
  gen::array_ptr<gen::basic_string<char>> text_values{64, 32};
  int32_t transparent_index = -1;
  int32_t compression_level = -1;
  // With a palette target and an image with alpha, derive the palette's transparency.
  uint8_t alpha_to_transparency = 1;
};

class PNGSave : public XNGSave {
 public:
  PNGSave() : XNGSave(kFormatPNG) {}
};
class MNGSave : public XNGSave {
 public:
  MNGSave() : XNGSave(kFormatMNG) {}
};
class JNGSave : public XNGSave {
 public:
  JNGSave() : XNGSave(kFormatJNG) {}
};

class TGASave : public ImageSave {
 public:
  TGASave() : ImageSave(kFormatTGA) {}
  uint8_t run_length = 0;
  // Append the extension area and the footer.
  uint8_t write_footer = 0;
};

class PDFSave : public MetadataSave {
 public:
  PDFSave() : MetadataSave(kFormatPDF) { open_file = 0; }
  ~PDFSave() override;
  char** strings = nullptr;
  int32_t string_count = 0;
  // 0 none, 3 CCITT, 5 Flate.
  int32_t image_compression = 5;
  int32_t bit_depth = 8;
  int32_t word1 = 1;
  int32_t word2 = 1;
  int32_t word3 = 8;
  int32_t bit_depth_copy = 8;
  int32_t word4 = 1;
  int32_t word5 = 1;
  // 1 Group 3, -1 Group 4.
  int32_t ccitt_k = -1;
  int32_t word6 = 0;
  int32_t word7 = 0;
  uint8_t bytes[4] = {0, 0, 1, 0};
  // 1 writes a PDF/A file.
  int32_t conformance = 0;
  // Output intent: flag, components, profile size and address.
  int32_t intent_flag = 1;
  int32_t intent_components = 3;
  uint32_t intent_size = 0;
  const uint8_t* intent_profile = nullptr;
  // 1: encrypted with the password.
  int32_t password_option = 0;
  int32_t permissions = 0;
  gen::basic_string<char16_t> password;
  // 0 makes the saver clear the password option and the permission word.
  int32_t password_length = 0;
  int32_t last_word = 1;
  // The paper's exact size in points, written as the page box of pages whose pixels fill it
  // at their resolution; 0 when only the pixels are known.
  float page_width = 0;
  float page_height = 0;
};

}  // namespace glib
