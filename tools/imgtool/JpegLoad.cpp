// imgtool jpeg-load: decodes a JPEG file through the JPEG loader and writes PNM (P5 gray,
// P6 RGB, maxval 255 or 65535) or, for four samples per pixel, PAM.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/jpeg/Loader.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"

namespace {

// Decodes one JPEG into memory and writes its samples as a binary PNM or PAM file. The arguments
// set fields of the loader, and one of its three decode calls fills a bitmap header and leaves the
// samples in a heap raster or, for row streaming, in a memory stream. Both sources are then read
// through one pointer and one row stride, so a single loop serves them. That loop reorders
// channels and bytes a row at a time into a line buffer, and the raster is released after the last
// row.
const char kUsage[] =
    "usage: imgtool jpeg-load IN.jpg OUT.pnm [options]\n"
    "  --mode 0|1|2 (output mode, default 2)   --strict   --profile 0|1|3\n"
    "  --stream (row-stream decoding)   --raw (raw components)   --keep (keep colour model)\n"
    "  --rgb (DecodeRGB)   --ssss16 (lossless difference category 16 carries no extra bits)\n"
    "  writes the samples as the codec decodes them, in stored order: an Exif orientation\n"
    "  tag is not applied here (convert and save apply it, as for TIFF files)\n";

// Splits the 32-bit code into four characters, highest byte first: 0x41424344 gives "ABCD".
std::string Word(glib::ERetcode code) {
  const auto v = static_cast<uint32_t>(code.value());
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

}  // namespace

// Returns 2 for a usage error, 1 when opening, decoding or writing fails, and 0 once the output
// file has closed without error. The paths are argv[1] and argv[2], so options start at index 3.
int RunJpegLoad(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string in_path = argv[1];
  const std::string out_path = argv[2];
  int mode = 2;
  int profile = 0;
  bool strict = false;
  bool stream = false;
  bool raw = false;
  bool keep = false;
  bool rgb = false;
  bool ssss16 = false;
  for (int i = 3; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that takes a value matches only if another argument follows; as the last argument
    // it falls through to the usage error.
    if (a == "--mode" && i + 1 < argc)
      mode = std::atoi(argv[++i]);
    else if (a == "--profile" && i + 1 < argc)
      profile = std::atoi(argv[++i]);
    else if (a == "--strict")
      strict = true;
    else if (a == "--stream")
      stream = true;
    else if (a == "--raw")
      raw = true;
    else if (a == "--keep")
      keep = true;
    else if (a == "--rgb")
      rgb = true;
    else if (a == "--ssss16")
      ssss16 = true;
    else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  VStdioFileStream input;
  if (!input.Open(in_path.c_str(), "rb")) {
    cli::FailSystem(in_path, win::Win32FromErrno(errno));
    return 1;
  }
  // Declared before the loader, which keeps its address, so the text outlives the loader.
  gen::basic_string<char> text;
  glib::Libjpeg::Loader loader(&input, glib::Libjpeg::AllocateHeapRaster,
                               glib::Libjpeg::ReleaseHeapRaster);
  loader.error_text = &text;
  loader.output_mode = mode;
  loader.strict = strict;
  loader.profile_mode = profile;
  loader.raw_components = raw;
  loader.keep_color_model = keep;
  loader.ssss16_without_bits = ssss16;
  glib::CoreBitmap header;
  header.bytes_per_line = 0;
  std::unique_ptr<VMemStream> rows(VMemStream::Create());
  glib::ERetcode rc;
  if (rgb)
    rc = loader.DecodeRGB(&header);
  else if (stream)
    rc = loader.DecodePixmap(&header, rows.get());
  else
    rc = loader.DecodeImage(&header);
  // Printed before the result is tested, so a failed decode also reports its code, first bad row
  // and message.
  std::printf("result=%s firstBadRow=%d message=%s\n", Word(rc).c_str(), loader.first_bad_row,
              text.c_str());
  if (!(rc == glib::kRCOK))
    return 1;
  const uint32_t samples = glib::SamplesPerPixel(header.format);
  const uint32_t bits = glib::BitsPerSample(header.format);
  const uint32_t bytes_per_sample = bits > 8 ? 2 : 1;
  // Bytes of one row without padding, rounded up to a whole byte and computed in 64 bits: 5 pixels
  // of 24 bits give (120 + 7) / 8 = 15.
  const uint64_t row = (uint64_t{glib::BitsPerPixel(header.format)} * header.width + 7) / 8;
  const uint8_t* pixels = header.pixels;
  std::vector<uint8_t> streamed;
  if (stream) {
    streamed.resize(row * header.height);
    // The stream is rewound to its start before the rows are read back as one block.
    rows->SetPos(0);
    if (rows->Read(streamed.data(), 1, streamed.size()) != streamed.size()) {
      std::fprintf(stderr, "imgtool: short row stream\n");
      return 1;
    }
    pixels = streamed.data();
  }
  FILE* out = std::fopen(out_path.c_str(), "wb");
  if (out == nullptr) {
    glib::Libjpeg::ReleaseHeapRaster(header.pixels);
    return 1;
  }
  const bool indexed = glib::ColorType(header.format) == 2 || samples == 1;
  const bool swap = glib::ColorType(header.format) == 3;  // blue, green, red in memory
  const uint32_t out_samples = indexed ? 1 : samples;
  if (out_samples == 1)
    std::fprintf(out, "P5\n%d %d\n%d\n", header.width, header.height, bits > 8 ? 65535 : 255);
  else if (out_samples == 3)
    std::fprintf(out, "P6\n%d %d\n%d\n", header.width, header.height, bits > 8 ? 65535 : 255);
  else
    std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %u\nMAXVAL %d\nTUPLTYPE %s\nENDHDR\n",
                 header.width, header.height, out_samples, bits > 8 ? 65535 : 255,
                 swap ? "RGB_ALPHA" : "CMYK");
  // Streamed rows lie end to end. A raster is padded to a multiple of four bytes only when
  // bytes_per_line is -1: a 15-byte row then has a stride of 16.
  const uint64_t stride = stream || header.bytes_per_line != -1 ? row : (row + 3) & ~uint64_t{3};
  std::vector<uint8_t> line(row);
  const size_t line_bytes = size_t{out_samples} * bytes_per_sample * header.width;
  bool written = true;
  // A short write ends the loop, and the file is still closed and the raster released below.
  for (int32_t y = 0; y < header.height && written; ++y) {
    const uint8_t* src = pixels + stride * y;
    if (swap && out_samples == 3 && samples == 3 && bytes_per_sample == 1) {
      // The common 8-bit colour page: blue, green, red to red, green, blue in one tight loop.
      uint8_t* dst = line.data();
      for (int32_t x = 0; x < header.width; ++x, src += 3, dst += 3) {
        dst[0] = src[2];
        dst[1] = src[1];
        dst[2] = src[0];
      }
      written = std::fwrite(line.data(), 1, line_bytes, out) == line_bytes;
      continue;
    }
    for (int32_t x = 0; x < header.width; ++x) {
      for (uint32_t s = 0; s < out_samples; ++s) {
        uint32_t from = s;
        // Only the first three samples trade places, 0 with 2, so a fourth sample keeps its
        // position.
        if (swap && s < 3)
          from = 2 - s;
        const uint8_t* v =
            src + (uint64_t{static_cast<uint32_t>(x)} * samples + from) * bytes_per_sample;
        uint8_t* dst =
            line.data() + (uint64_t{static_cast<uint32_t>(x)} * out_samples + s) * bytes_per_sample;
        if (bytes_per_sample == 2) {
          // Samples lie low byte first in memory: 0x1234 is held as 34 12 and written as 12 34.
          dst[0] = v[1];  // PNM words are big-endian
          dst[1] = v[0];
        } else {
          dst[0] = v[0];
        }
      }
    }
    written = std::fwrite(line.data(), 1, line_bytes, out) == line_bytes;
  }
  // fclose stands first so that it runs even after a failed write; it also flushes buffered data,
  // so its failure counts as a write error.
  written = std::fclose(out) == 0 && written;
  glib::Libjpeg::ReleaseHeapRaster(header.pixels);
  if (!written) {
    std::fprintf(stderr, "imgtool: jpeg-load: cannot write %s\n", out_path.c_str());
    return 1;
  }
  return 0;
}

// The command's usage, for "imgtool jpeg-load --help".
const char* JpegLoadUsage() {
  return kUsage;
}
