// imgtool on small files whose headers a reader refuses: each refusal keeps its result code
// and says, after naming the input, what in the file was wrong. Both ways of loading are run:
// convert reads through the image-data exports, scale through the pixmap loaders.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/Testing.h"

namespace {

using tsl::testing::ProgramResult;
using tsl::testing::RunProgram;

// Takes a list of numbers because a string literal converted to std::string would stop at its
// first zero byte.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values)
    s.push_back(static_cast<char>(v));
  return s;
}

std::string Be32(uint32_t v) {
  // The casts are needed: unsigned values in a braced list of int would be a narrowing error.
  return Bytes({int(v >> 24), int(v >> 16 & 0xFF), int(v >> 8 & 0xFF), int(v & 0xFF)});
}

// Negative values come out in two's complement: -5 gives 0xFB 0xFF, which the PCX window case
// relies on.
std::string Le16(int v) {
  return Bytes({v & 0xFF, (v >> 8) & 0xFF});
}

// The CRC-32 that PNG uses, worked out bit by bit. Subtracting the low bit from zero gives a mask
// of all ones or all zeros, so the polynomial is applied only when that bit is set.
uint32_t Crc32(const std::string& data) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char c : data) {
    crc ^= static_cast<uint8_t>(c);
    for (int k = 0; k < 8; ++k)
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

std::string Chunk(const std::string& type, const std::string& data) {
  // The length counts the data alone, while the CRC covers the type and the data.
  return Be32(static_cast<uint32_t>(data.size())) + type + data + Be32(Crc32(type + data));
}

const std::string kPngSignature = Bytes({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A});

// The height is fixed at 4, and `more` goes between IHDR and IDAT, where a palette has to stand.
// Signature and checksums are correct, so a reader gets as far as the field under test.
std::string Png(uint32_t width,
                int depth,
                int colour_type,
                int interlace,
                const std::string& more) {
  const std::string ihdr = Be32(width) + Be32(4) + Bytes({depth, colour_type, 0, 0, interlace});
  // A zlib stream of stored zero bytes: enough for the few rows of the pictures here.
  const std::string idat =
      Bytes({0x78, 0x01, 0x01, 0x10, 0x00, 0xEF, 0xFF}) + std::string(16, '\0') + Be32(0x00100001);
  // The stored block in IDAT gives its length as 0x0010 and the complement 0xFFEF. The closing
  // 0x00100001 is the Adler-32 of sixteen zeros: the low sum stays 1 and the high sum adds it
  // sixteen times.
  return kPngSignature + Chunk("IHDR", ihdr) + more + Chunk("IDAT", idat) + Chunk("IEND", "");
}

// A GIF without a global table; `frame` follows the header.
std::string Gif(const std::string& frame) {
  // Signature, screen size and three zero bytes make 13 bytes before the frame, an offset the
  // no-trailer case counts on.
  return "GIF89a" + Le16(4) + Le16(4) + Bytes({0, 0, 0}) + frame + ";";
}

// The descriptor takes 10 bytes from the comma to the flags, followed by the code size. The caller
// supplies `data` with its sub-block lengths and the closing zero.
std::string GifFrame(int width, int height, int code_size, const std::string& data) {
  return "," + Le16(0) + Le16(0) + Le16(width) + Le16(height) + Bytes({0, code_size}) + data;
}

// A PCX header of 128 bytes (run-length coded) and `data`.
std::string Pcx(int version, int bits, int planes, int xmax, int bytes_per_line) {
  std::string h(128, '\0');
  // The argument lands in byte 0, where PCX files carry the value 10; the format's own version
  // number is the 5 in the next byte.
  h[0] = static_cast<char>(version);
  h[1] = 5;
  h[2] = 1;
  h[3] = static_cast<char>(bits);
  // The window's left and top stay 0 and both limits are inclusive, so xmax 3 with the fixed 3
  // below means 4 x 4 pixels.
  h.replace(8, 4, Le16(xmax) + Le16(3));
  h[65] = static_cast<char>(planes);
  h.replace(66, 2, Le16(bytes_per_line));
  // Zero bytes have their top two bits clear, so the run-length coding reads each as a single
  // literal byte.
  return h + std::string(64, '\0');
}

struct Refusal {
  const char* name;
  // A std::string keeps its length, so the zero bytes inside the files survive.
  std::string bytes;
  const char* code;   // the result code's letters
  const char* words;  // the reason
};

TEST(HostileHeader, RefusalKeepsItsCodeAndSaysWhatWasWrong) {
  const std::string no_table_frame = GifFrame(4, 4, 2, Bytes({2, 0x44, 0x01, 0}));
  // Each entry is meant to fail at one point. In crc.png the 17 bytes fill the 13 of data and the
  // 4 of the CRC, so the chunk is complete but its sum is wrong. no-trailer.gif is cut after the
  // 13-byte header and the 10-byte descriptor, just before the code size. directory.tif is 8 bytes
  // long and points to offset 0x270F, which is 9999.
  const std::vector<Refusal> refusals = {
      {"depth.png", Png(4, 3, 2, 0, ""), "BADI", "IHDR bit depth 3 for colour type 2"},
      {"width.png", Png(0, 8, 2, 0, ""), "BADI", "IHDR size 0 x 4"},
      {"interlace.png", Png(4, 8, 2, 2, ""), "UNSF", "IHDR interlace method 2"},
      {"palette.png", Png(4, 8, 3, 0, Chunk("PLTE", std::string(4, '\0'))), "BADI",
       "PLTE length 4 is not a multiple of 3"},
      {"crc.png", kPngSignature + Be32(13) + "IHDR" + std::string(17, '\x01'), "BADI",
       "IHDR fails its CRC check"},
      {"no-idat.png",
       kPngSignature + Chunk("IHDR", Be32(4) + Be32(4) + Bytes({8, 2, 0, 0, 0})) +
           Chunk("IEND", ""),
       "BADI", "no IDAT chunk"},
      {"short.gif", "GIF89a" + Le16(4), "BADI", "file ends inside its header"},
      {"empty-frame.gif", Gif(GifFrame(0, 5, 2, Bytes({2, 0x44, 0x01, 0}))), "BADI",
       "frame 1 is 0 x 5 pixels"},
      {"code-size.gif", Gif(GifFrame(4, 4, 12, Bytes({2, 0x44, 0x01, 0}))), "BADI",
       "LZW code size"},
      {"lzw.gif", Gif(GifFrame(4, 4, 2, Bytes({2, 0xFF, 0xFF, 0}))), "BADI",
       "bad LZW data after 0 of 4 rows"},
      {"no-trailer.gif", Gif(no_table_frame).substr(0, 13 + 10), "BADI", "file ends before"},
      {"line.pcx", Pcx(10, 8, 1, 3, 1), "BADI", "1 bytes per line cannot hold 4 pixels of 8 bits"},
      {"window.pcx", Pcx(10, 8, 1, -5, 4), "BADI", "window 0,0 to -5,3 holds no pixel"},
      {"planes.pcx", Pcx(10, 8, 2, 3, 4), "BADI", "2 planes of 8 bits"},
      {"four.pcx", Pcx(10, 4, 2, 3, 4), "UNSF", "2 planes of 4 bits are not read"},
      {"short.pcx", Pcx(10, 8, 1, 3, 4).substr(0, 100), "BADI", "file ends inside its header"},
      {"directory.tif", "II*" + Bytes({0, 0x0F, 0x27, 0, 0}), "BADI",
       "first directory lies outside the file"},
      {"no-directory.tif", "II*" + Bytes({0, 0, 0, 0, 0}), "BADI", "header gives no directory"},
  };
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  tsl::testing::TempDir dir;
  for (const Refusal& refusal : refusals) {
    const std::string in = dir.File(refusal.name);
    tsl::testing::WriteFile(in, refusal.bytes);
    const std::string out = dir.File("out.png");
    // Both commands get the same input, so the two loading paths must agree on code and wording.
    for (const std::vector<std::string>& argv :
         {std::vector<std::string>{imgtool, "convert", in, out},
          std::vector<std::string>{imgtool, "scale", in, out, "2x2"}}) {
      const ProgramResult r = RunProgram(argv);
      const std::string what = std::string(refusal.name) + " by " + argv[1] + ": " + r.err;
      // Exactly 1 is asked for, so that some other failing status does not pass as a refusal.
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos) << what;
      EXPECT_NE(r.err.find(refusal.words), std::string::npos) << what;
      // The bracket and the newline pin the code to the end of a line, after the reason.
      EXPECT_NE(r.err.find(std::string(" (") + refusal.code + ")\n"), std::string::npos) << what;
    }
  }
}

// imgtool info reads only what the file information needs: a header it cannot read is refused
// with the reason, in the loaders' words.
TEST(HostileHeader, InformationRefusalSaysWhatWasWrong) {
  // Several files stop right after the part that matters here: zero-width.png has no IDAT at all.
  // In page.dcx the bytes 4, 16, 0, 0 read as offset 0x1004, or 4100, and the zero entry after it
  // ends the page list. header.bmp has a whole 14-byte file header, then declares an info header
  // of 8 bytes. short.jpg announces a 16-byte segment but holds only 6 bytes after the length.
  const std::vector<Refusal> refusals = {
      {"short.gif", "GIF89a" + Le16(4), "BADI", "file ends inside its header"},
      {"no-ihdr.png", kPngSignature + Be32(13) + "IH", "BADI",
       "no IHDR chunk before the file ends"},
      {"zero-width.png", kPngSignature + Chunk("IHDR", Be32(0) + Be32(4) + Bytes({8, 2, 0, 0, 0})),
       "BADI", "IHDR size 0 x 4"},
      {"short.bmp", "BM" + std::string(10, '\0'), "BADI", "file ends inside its headers"},
      {"header.bmp", "BM" + std::string(12, '\0') + Bytes({8, 0, 0, 0}), "BADI",
       "unknown info header size"},
      {"short.pcx", Pcx(10, 8, 1, 3, 4).substr(0, 100), "BADI", "file ends inside its header"},
      {"page.dcx", Bytes({0xB1, 0x68, 0xDE, 0x3A}) + Bytes({4, 16, 0, 0, 0, 0, 0, 0}), "BADI",
       "page 1 starts at 4100, past the file's end"},
      {"short.tga", Bytes({0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}), "BADI",
       "file ends inside its header"},
      {"short.jpg", Bytes({0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F', 'I', 'F', 0, 1}), "BADI",
       "file ends or breaks off before its first scan"},
  };
  const std::string imgtool = tsl::testing::BuiltFile("imgtool");
  tsl::testing::TempDir dir;
  for (const Refusal& refusal : refusals) {
    const std::string in = dir.File(refusal.name);
    tsl::testing::WriteFile(in, refusal.bytes);
    // No output path is passed, as this command only prints what it finds.
    const ProgramResult r = RunProgram({imgtool, "info", in});
    const std::string what = std::string(refusal.name) + ": " + r.err;
    EXPECT_EQ(r.exit_code, 1) << what;
    EXPECT_NE(r.err.find("imgtool: " + in + ": "), std::string::npos) << what;
    EXPECT_NE(r.err.find(refusal.words), std::string::npos) << what;
    // The same message form as for convert and scale is required: input path first, then the
    // reason, then the code.
    EXPECT_NE(r.err.find(std::string(" (") + refusal.code + ")\n"), std::string::npos) << what;
  }
}

}  // namespace
