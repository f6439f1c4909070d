// JPEG strips through the JPEG codec's loader: the strip with the shared tables
// (Compression 7), or an old-style stream put together from the file's pieces (Compression 6).
#include "imaging/tiff/decode/JPEGCodec.h"

#include <algorithm>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/codec/MetadataExtractor.h"
#include "imaging/codec/Parser.h"
#include "imaging/jpeg/Loader.h"

namespace glib::Libtiff {
namespace {

constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kJpegTables = 347;
constexpr uint16_t kJpegInterchange = 513;
constexpr uint16_t kJpegInterchangeLength = 514;
constexpr uint16_t kJpegQTables = 519;
constexpr uint16_t kJpegDcTables = 520;
constexpr uint16_t kJpegAcTables = 521;
constexpr uint16_t kYCbCrSubSampling = 530;
constexpr uint8_t kSos = 0xDA;
constexpr int32_t kSof3 = 0xC3;

// A missing item gives an empty list rather than an error, so a directory without one kind of
// table still gets through Setup.
std::vector<uint64_t> Values(const IFDItem* item) {
  std::vector<uint64_t> values;
  if (item != nullptr) {
    // Only the first four can name a table (ids 0 to 3).
    for (uint64_t i = 0; i < std::min<uint64_t>(item->count, 4); ++i) {
      values.push_back(item->GetUInt(i));
    }
  }
  return values;
}

}  // namespace

// For Compression 6, Setup copies size, BitsPerSample and SamplesPerPixel from the ImageTags
// fields set here, so it has to run after this method to see the frame's values. The file is read
// only up to the first SOS marker; no pixels are decoded.
ERetcode JPEGCodec::Inspect() {
  ImageTags& image = owner_.image();
  if (skip_inspect || image.fill_order == 2) {
    return kRCOK;
  }
  output_format_ = owner_.sample_depth_mode() == 0 && image.bits_per_sample > 8 ? EFormat::kRgb48
                                                                                : EFormat::kRgb24;
  Parser& parser = owner_.parser();
  const auto current = static_cast<int32_t>(parser.current());
  const IFDItem* offsets = parser.FindItem(current, kStripOffsets);
  const IFDItem* counts = parser.FindItem(current, kStripByteCounts);
  if (offsets == nullptr) {
    offsets = parser.FindItem(current, kTileOffsets);
    counts = parser.FindItem(current, kTileByteCounts);
  }
  // With several strips or tiles the first one's frame gives the samples the data hold; the
  // picture's size stays the directory's.
  const bool several = offsets != nullptr && offsets->count > 1;
  uint64_t position = 0;
  // A lone strip or tile is used only if offsets and byte counts agree in number. With one offset
  // and no byte count, for instance, the position comes from the interchange block instead.
  if (several || (offsets != nullptr && counts != nullptr && counts->count == offsets->count)) {
    position = offsets->GetUInt(0);
  } else {
    // The strip is the interchange-format block.
    const IFDItem* block = parser.FindItem(current, kJpegInterchange);
    const IFDItem* length = parser.FindItem(current, kJpegInterchangeLength);
    if (block == nullptr || length == nullptr) {
      Message("JPEG image without strips or interchange block");
      return kBADI;
    }
    position = block->GetUInt(0);
    // The directory now describes the block as the image's strip, so later lookups of the strip
    // tags find it. The stored offset is still relative to the parser's base, which is added only
    // when seeking.
    owner_.SetCurItem(kStripOffsets, position);
    owner_.SetCurItem(kStripByteCounts, length->GetUInt(0));
  }
  VStream* file = parser.stream();
  const uint64_t saved = file->Tell();
  const uint64_t size = file->GetSize();
  // Comparing against size - position avoids the sum base + position, which could wrap around.
  // With size 100, position 90 and base 20, 20 > 10 refuses the seek.
  if (position > size || parser.base() > size - position ||
      !file->SetPos(parser.base() + position)) {
    file->SetPos(saved);
    return kBADI;
  }
  Libjpeg::MetadataExtractor markers;
  const bool found = markers.Extract(file, kSos);
  // The stream is shared with the parser, so its position is put back before any result is looked
  // at.
  file->SetPos(saved);
  if (!found || markers.width <= 0 || markers.height <= 0) {
    // Only a single Compression 7 strip has to carry a readable frame of its own. In the other
    // cases the directory's values stay as they are and decoding goes on with them.
    return image.compression == 7 && !several ? kBADI : kRCOK;
  }
  int32_t width = markers.width;
  int32_t components = markers.components;
  // A two-component frame 1000 samples wide becomes one component 2000 wide. From here on, the
  // format and Photometric choices see the changed count, not the one in the frame.
  if (interleaved_columns && (components == 2 || components == 4)) {
    width *= components;
    components = 1;
  }
  if (several) {
    // Only the frame's samples: its size is one strip's or tile's.
  } else {
    image.image_width = width;
    image.image_length = markers.height;
    owner_.SetCurItem(kImageWidth, static_cast<uint64_t>(width));
    owner_.SetCurItem(kImageLength, static_cast<uint64_t>(markers.height));
  }
  if (parser.IsTiled() && !several) {
    image.tile_width = static_cast<uint32_t>(width);
    image.tile_length = static_cast<uint32_t>(markers.height);
    owner_.SetCurItem(kTileWidth, static_cast<uint64_t>(width));
    owner_.SetCurItem(kTileLength, static_cast<uint64_t>(markers.height));
  }
  output_format_ =
      Libjpeg::ChooseOutputFormat(markers.colorModel, markers.precision, components,
                                  owner_.sample_depth_mode(), loader_option, false, false);
  // The low byte of the format value is the bits per sample and the next byte the sample count:
  // 0x0308 would give 8 bits and 3 samples.
  const uint32_t format = FormatValue(output_format_);
  image.bits_per_sample = format & 0xFF;
  image.samples_per_pixel = (format >> 8) & 0xFF;
  owner_.SetCurItem(kBitsPerSample, image.bits_per_sample);
  owner_.SetCurItem(kSamplesPerPixel, image.samples_per_pixel);
  // A Photometric in the file wins. The guess goes into ImageTags only, where Decode reads it: one
  // 8-bit component is min-is-black (1), a lossless frame (SOF3) RGB (2), anything else YCbCr (6).
  if (parser.FindItem(current, kPhotometric) == nullptr) {
    if (components == 1 && markers.precision == 8) {
      image.photometric = 1;
    } else if (markers.sofMarker == kSof3) {
      image.photometric = 2;
    } else {
      image.photometric = 6;
    }
  }
  return kRCOK;
}

ERetcode JPEGCodec::Setup() {
  TSL_RETURN_IF_ERROR(BaseDecoder::Setup());
  const ImageTags& image = owner_.image();
  Parser& parser = owner_.parser();
  const auto current = static_cast<int32_t>(parser.current());
  // State of an earlier directory must go first: a file without JPEGTables would otherwise have
  // its strips joined to the previous tables.
  has_tables_ = false;
  tables_.clear();
  kept_sos_.clear();
  if (image.compression == 7) {
    const IFDItem* tables = parser.FindItem(current, kJpegTables);
    // At least two bytes are required because BuildStream cuts two off the end of the tables. An
    // item that fails these tests is ignored, and the strips are decoded as complete streams.
    if (tables != nullptr && tables->element_size == 1 && tables->count >= 2 &&
        WithinDecoderLimit(tables->count)) {
      tables_.assign(tables->values, tables->values + tables->count);
      has_tables_ = true;
    }
    return kRCOK;
  }
  old_ = OldJpegTables();
  const IFDItem* block = parser.FindItem(current, kJpegInterchange);
  old_.has_interchange = block != nullptr;
  old_.interchange_offset = block != nullptr ? block->GetUInt(0) : 0;
  old_.interchange_length = parser.GetItemU64Or(current, kJpegInterchangeLength, 0, 0);
  old_.q_tables = Values(parser.FindItem(current, kJpegQTables));
  old_.dc_tables = Values(parser.FindItem(current, kJpegDcTables));
  old_.ac_tables = Values(parser.FindItem(current, kJpegAcTables));
  // 2 by 2 is the value used when the file has no YCbCrSubSampling.
  uint32_t sampling[2] = {2, 2};
  parser.GetCurItemU32(kYCbCrSubSampling, sampling, 2, 0);
  // Horizontal sampling goes in the high four bits and vertical in the low four, as in a JPEG
  // frame header: 2 and 1 give 0x21.
  old_.sampling = static_cast<uint8_t>((sampling[0] & 0x0F) << 4 | (sampling[1] & 0x0F));
  old_.samples_per_pixel = image.samples_per_pixel;
  old_.bits_per_sample = image.bits_per_sample;
  const uint32_t length = image.image_length > 0 ? static_cast<uint32_t>(image.image_length) : 0;
  uint32_t tile_width = 0;
  uint32_t tile_length = 0;
  if (parser.GetCurItemU32(kTileWidth, &tile_width, 1, 0) &&
      parser.GetCurItemU32(kTileLength, &tile_length, 1, 0)) {
    old_.width = tile_width;
    old_.height = tile_length;
  } else {
    // Each strip's frame holds the strip's own rows.
    int32_t rows = 0;
    old_.width = image.image_width > 0 ? static_cast<uint32_t>(image.image_width) : 0;
    // With RowsPerStrip 100 and 250 rows in the image the height is 100; with 400 it is cut to
    // 250. A missing, zero or negative value means one strip for the whole image.
    old_.height = parser.GetCurItemInt(kRowsPerStrip, &rows, 1, 0) && rows > 0
                      ? std::min(static_cast<uint32_t>(rows), length)
                      : length;
  }
  return kRCOK;
}

// Setup has to run again before another strip is decoded, since it alone refills tables_.
void JPEGCodec::ReleaseBuffers() {
  tables_.clear();
  tables_.shrink_to_fit();
  kept_sos_.clear();
}

ERetcode JPEGCodec::BuildStream(VStream* input, std::vector<uint8_t>* stream) {
  StripBytes strip;
  // Only lack of memory ends the strip here. After any other read result the bytes that were
  // obtained still go to the JPEG loader, which decides what can be decoded.
  if (strip.Read(input, owner_.CurrentStripByteCount()) == kOMEM) {
    return kOMEM;
  }
  std::vector<uint8_t> data(strip.data.get(), strip.data.get() + strip.size);
  if (swapped_words) {
    // Bytes 1 2 3 4 5 become 2 1 4 3 5; an odd last byte stays where it is. This must come before
    // the SOI is cut off below, which expects the bytes in their real order.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
      std::swap(data[i], data[i + 1]);
    }
  }
  if (owner_.image().compression == 7) {
    // Both parts have at least two bytes here, so neither cut leaves its vector. Tables of 500
    // bytes and a strip of 1000 give a stream of 498 + 998 = 1496 bytes.
    if (has_tables_ && data.size() >= 2) {
      // The tables without their EOI, then the strip without its SOI.
      stream->assign(tables_.begin(), tables_.end() - 2);
      stream->insert(stream->end(), data.begin() + 2, data.end());
    } else {
      *stream = std::move(data);
    }
    return kRCOK;
  }
  Parser& parser = owner_.parser();
  // Old-style tables are named by file offsets, so the file's stream and base go in along with the
  // strip. kept_sos_ is the same vector for each strip until Setup or ReleaseBuffers clears it.
  const ERetcode built =
      BuildOldJpegStream(parser.stream(), parser.base(), old_, data, &kept_sos_, stream);
  if (!built.ok()) {
    Message("old-style JPEG tables or interchange block outside the file");
  }
  return built;
}

ERetcode JPEGCodec::Decode(VStream* input, StripOutput& out) {
  std::vector<uint8_t> stream;
  TSL_RETURN_IF_ERROR(BuildStream(input, &stream));
  // The loader reads straight from the vector, which therefore must stay unchanged until decoding
  // is done.
  VMemStream memory(stream.data(), stream.size());
  Libjpeg::Loader loader(&memory, Libjpeg::AllocatePagedRaster, Libjpeg::ReleasePagedRaster);
  const ImageTags& image = owner_.image();
  loader.output_mode = owner_.sample_depth_mode();
  loader.strict = owner_.strict();
  loader.error_text = owner_.error_text();
  loader.ycbcr_as_rgb = image.photometric == 2;
  loader.raw_components = loader_option;
  // Photometric 8, 9 and 10 (CIELab, ICCLab and ITULab) become variants 0, 1 and 2; for other
  // values the loader keeps its default.
  if (image.photometric >= 8 && image.photometric <= 10) {
    loader.lab_variant = static_cast<int32_t>(image.photometric) - 8;
  }
  CoreBitmap header;
  header.bytes_per_line = 0;
  const ERetcode decoded = loader.DecodeImage(&header);
  // Lack of memory and a stop by the user keep their own codes, so that neither is reported as
  // damaged data.
  if (!decoded.ok()) {
    return decoded == kOMEM || decoded == kUSRA ? decoded : kBADI;
  }
  PageBuffer raster(header.pixels);
  const uint64_t stride = header.GetRowBytes();
  // Five pixels of 24 bits take 15 bytes, while the raster's row may be longer. Writing the whole
  // stride would shift all rows after the first.
  const uint64_t packed =
      (static_cast<uint64_t>(std::max(header.width, 0)) * header.BitsPerPixel() + 7) / 8;
  for (int32_t y = 0; y < header.height && !out.full(); ++y) {
    if (!out.Write(header.pixels + stride * static_cast<uint64_t>(y), packed)) {
      return kWERR;
    }
  }
  // Checked after the copy, so the rows of a damaged strip are already in the output when it is
  // counted as short.
  return loader.first_bad_row != -1 ? ShortData() : kRCOK;
}

}  // namespace glib::Libtiff
