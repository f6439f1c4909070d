// imgtool tiff-save: raw page rows written as TIFF through the registry's TIFF saver with the
// TIFF save options; appending adds the page to an existing file.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/RowConvert.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/MetadataExtractor.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/LoadSave.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/ReadFile.h"

namespace {

// Turns a headerless file of pixel rows into a TIFF, or into a further page of one. RunTiffSave
// parses the arguments into a TIFSave options object and a CoreBitmap header, reads the rows into
// memory, has ImportRows build an image from header and rows, and hands image and options to
// SaveToFile. JpegBlock supplies the optional metadata; the options hold bare pointers into those
// buffers, so the buffers must outlive the save. ApplyTiffOptions sets the same kind of options
// from one comma-separated string instead of separate arguments.
const char kUsage[] =
    "usage: imgtool tiff-save RAW OUT.tif --width W --height H --format F [options]\n"
    "  --palette FILE (256 x 4 bytes)   --target F   --compression N   --predictor 0|1\n"
    "  --level N   --t4 N   --fill-order 1|2   --rows N   --one-strip   --tiles   --bigtiff\n"
    "  --mm   --append   --thumbnail   --cmyk   --bilevel 0|1|2   --quality N\n"
    "  --sampling HEX   --dpi N   --exif-from JPEG   --iptc-from JPEG   --no-producer\n";

// The Exif block or the IPTC data of a JPEG file.
bool JpegBlock(const std::string& path, bool exif, std::vector<uint8_t>* out) {
  std::vector<uint8_t> bytes;
  if (!cli::ReadFile(path, &bytes)) {
    return false;
  }
  VMemStream stream(bytes.data(), bytes.size());
  glib::Libjpeg::MetadataExtractor extractor;
  // Exactly one of the two kinds is collected per call, and the same flag picks the matching
  // buffer below.
  extractor.collectExif = exif;
  extractor.collectPhotoshop = !exif;
  // 0xDA is the JPEG start-of-scan marker; the metadata segments come before it.
  extractor.Extract(&stream, 0xDA);
  VMemStream& data = exif ? extractor.exifData : extractor.iptcData;
  // The block is copied out because the extractor and its buffers end with this function.
  out->assign(data.GetBuffer(), data.GetBuffer() + data.GetSize());
  // A JPEG that holds no such block gives false, the same as a file that cannot be read.
  return !out->empty();
}

// Values up to 64 are bit counts and larger ones are EFormat values taken as they are: 24 goes
// through FormatFromBitCount, while 0x03010308 is far above 64 and is cast. Negative numbers would
// go the bit count way too, so RunTiffSave refuses a --format of 0 or less before calling this.
glib::EFormat ParseFormat(long long value) {
  return value <= 64 ? glib::FormatFromBitCount(static_cast<uint32_t>(value))
                     : static_cast<glib::EFormat>(value);
}

}  // namespace

// "key=value,flag,...": compression, predictor, level, t4, fill-order, rows, bilevel,
// quality, sampling (hex) and the flags one-strip, tiles, bigtiff, mm, thumbnail, cmyk,
// no-producer.
bool ApplyTiffOptions(const std::string& spec, glib::TIFSave* o) {
  size_t start = 0;
  // For "level=6,tiles" the first comma is at 7, so the item is "level=6" and start becomes 8; the
  // second item runs to the end, 13, and start becomes 14, which ends the loop. An empty string
  // returns true and changes nothing, a trailing comma is accepted, but an empty item between two
  // commas matches no flag and gives false. Items applied before a bad one stay applied.
  while (start < spec.size()) {
    size_t end = spec.find(',', start);
    if (end == std::string::npos)
      end = spec.size();
    const std::string item = spec.substr(start, end - start);
    start = end + 1;
    const size_t eq = item.find('=');
    // Without "=" eq is npos, so key becomes the whole item and can be compared with the flag
    // names.
    const std::string key = item.substr(0, eq);
    if (eq == std::string::npos) {
      if (key == "one-strip")
        o->strips = 0;
      else if (key == "tiles")
        o->tiles = 1;
      else if (key == "bigtiff")
        o->big_tiff = 1;
      else if (key == "mm")
        o->little_endian = 0;
      else if (key == "thumbnail")
        o->thumbnail = 1;
      else if (key == "cmyk")
        o->alpha_mode = 5;
      else if (key == "no-producer")
        o->producer_text = 0;
      else
        return false;
      continue;
    }
    const std::string text = item.substr(eq + 1);
    char* stop = nullptr;
    // Base 0 accepts decimal, 0x and leading-zero octal, so "rows=010" is 8. Sampling is read as
    // hex even without a prefix: "sampling=22" gives 0x22.
    const long long v = std::strtoll(text.c_str(), &stop, key == "sampling" ? 16 : 0);
    // Refuses a value with no digits ("rows=") and one with trailing characters ("rows=8k").
    if (stop == text.c_str() || *stop != 0)
      return false;
    const auto n = static_cast<int32_t>(v);
    if (key == "compression")
      o->compression = n;
    else if (key == "predictor")
      o->predictor = n;
    else if (key == "level")
      o->deflate_level = n;
    else if (key == "t4")
      o->group3_options = n;
    else if (key == "fill-order")
      o->fill_order = n;
    else if (key == "rows")
      o->rows_per_strip = n;
    else if (key == "bilevel")
      o->bilevel_photometric = n;
    else if (key == "quality")
      o->jpeg_quality = n;
    else if (key == "sampling")
      o->jpeg_sampling = static_cast<uint32_t>(v);
    else
      return false;
  }
  return true;
}

// Expects argv to start at the first word after the command name. Returns 2 for wrong arguments, 0
// when the page was written, and otherwise the status of the cli failure helpers.
int RunTiffSave(int argc, char** argv) {
  std::vector<std::string> files;
  long long width = 0;
  long long height = 0;
  long long format = 0;
  float dpi = 0;
  std::string palette_file;
  std::string exif_file;
  std::string iptc_file;
  glib::TIFSave options;
  // kUnknown marks that no --target was given; the source format replaces it once that is known.
  options.target = glib::EFormat::kUnknown;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that is the last word has no value to take; it then falls through to the "--" test
    // and gets the usage text.
    const bool has = i + 1 < argc;
    auto number = [&](long long* v) {
      char* end = nullptr;
      *v = std::strtoll(argv[++i], &end, 0);
      return end != argv[i] && *end == 0;
    };
    // When number() fails inside one of the conditions below, i has already moved onto the value
    // but a still holds the option's name. No later name matches it, so the chain ends at the "--"
    // test and the usage is printed.
    long long v = 0;
    if (a == "--width" && has) {
      if (!number(&width))
        return std::fputs(kUsage, stderr), 2;
    } else if (a == "--height" && has) {
      if (!number(&height))
        return std::fputs(kUsage, stderr), 2;
    } else if (a == "--format" && has) {
      if (!number(&format))
        return std::fputs(kUsage, stderr), 2;
    } else if (a == "--target" && has && number(&v)) {
      options.target = ParseFormat(v);
    } else if (a == "--compression" && has && number(&v)) {
      options.compression = static_cast<int32_t>(v);
    } else if (a == "--predictor" && has && number(&v)) {
      options.predictor = static_cast<int32_t>(v);
    } else if (a == "--level" && has && number(&v)) {
      options.deflate_level = static_cast<int32_t>(v);
    } else if (a == "--t4" && has && number(&v)) {
      options.group3_options = static_cast<int32_t>(v);
    } else if (a == "--fill-order" && has && number(&v)) {
      options.fill_order = static_cast<int32_t>(v);
    } else if (a == "--rows" && has && number(&v)) {
      options.rows_per_strip = static_cast<int32_t>(v);
    } else if (a == "--bilevel" && has && number(&v)) {
      options.bilevel_photometric = static_cast<int32_t>(v);
    } else if (a == "--quality" && has && number(&v)) {
      options.jpeg_quality = static_cast<int32_t>(v);
    } else if (a == "--sampling" && has) {
      options.jpeg_sampling = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 16));
    } else if (a == "--dpi" && has) {
      dpi = std::strtof(argv[++i], nullptr);
    } else if (a == "--palette" && has) {
      palette_file = argv[++i];
    } else if (a == "--exif-from" && has) {
      exif_file = argv[++i];
    } else if (a == "--iptc-from" && has) {
      iptc_file = argv[++i];
    } else if (a == "--one-strip") {
      options.strips = 0;
    } else if (a == "--tiles") {
      options.tiles = 1;
    } else if (a == "--bigtiff") {
      options.big_tiff = 1;
    } else if (a == "--mm") {
      options.little_endian = 0;
    } else if (a == "--append") {
      options.append = 1;
    } else if (a == "--thumbnail") {
      options.thumbnail = 1;
    } else if (a == "--cmyk") {
      options.alpha_mode = 5;
    } else if (a == "--no-producer") {
      options.producer_text = 0;
    } else if (a.rfind("--", 0) == 0) {
      // Reached by unknown options and by known ones whose value is absent or not a number.
      std::fputs(kUsage, stderr);
      return 2;
    } else {
      files.push_back(a);
    }
  }
  // The INT32_MAX limits let the casts to int32_t below keep the value.
  if (files.size() != 2 || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
      format <= 0) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  std::vector<uint8_t> rows;
  if (!cli::ReadFile(files[0], &rows))
    return cli::FailSystem(files[0], win::Win32FromErrno(errno));
  glib::CoreBitmap header;
  header.width = static_cast<int32_t>(width);
  header.height = static_cast<int32_t>(height);
  header.format = ParseFormat(format);
  if (!palette_file.empty()) {
    std::vector<uint8_t> palette;
    if (!cli::ReadFile(palette_file, &palette))
      return cli::FailSystem(palette_file, win::Win32FromErrno(errno));
    // At most 256 entries of 4 bytes are copied, so a longer file cannot run past the palette; a
    // 64-byte file fills just the first 16 entries.
    std::memcpy(header.palette, palette.data(), std::min<size_t>(palette.size(), 1024));
  } else {
    glib::MakeGrayPalette(header.palette, 256, true);
  }
  if (options.target == glib::EFormat::kUnknown) {
    options.target = header.format;
  }
  // Declared outside the if blocks because options keeps raw pointers into them; they must stay
  // alive and unchanged until save.Run has returned.
  std::vector<uint8_t> exif;
  std::vector<uint8_t> iptc;
  // When JpegBlock gives false, the options keep no block and the save goes on without it.
  if (!exif_file.empty() && JpegBlock(exif_file, true, &exif)) {
    options.block1 = exif.data();
    options.block1_size = static_cast<uint32_t>(exif.size());
  }
  if (!iptc_file.empty() && JpegBlock(iptc_file, false, &iptc)) {
    options.block2 = iptc.data();
    options.block2_size = static_cast<uint32_t>(iptc.size());
  }
  VMemStream input(rows.data(), rows.size());
  glib::Pixmap::Pixdata image;
  glib::ERetcode rc = image.ImportRows(header, input);
  gen::basic_string<char> detail;
  if (rc.ok()) {
    // The raw rows carry no resolution, so the image's own values stay unless --dpi gave a
    // positive number.
    if (dpi > 0) {
      image.x_resolution = image.y_resolution = dpi;
    }
    // A named string keeps the pointer given to SaveToFile valid through Run.
    const std::u16string path = win::WidePath(files[1]);
    glib::Pixmap::SaveToFile save(path.c_str(), &options);
    rc = save.Run(&image, nullptr);
    detail = save.detail_text;
  }
  // A failed import skips the save and arrives here with an empty detail; a failed save brings the
  // saver's text along.
  if (!rc.ok())
    return cli::Fail(files[1], rc, detail.c_str());
  return 0;
}

// The command's usage, for "imgtool tiff-save --help".
const char* TiffSaveUsage() {
  return kUsage;
}
