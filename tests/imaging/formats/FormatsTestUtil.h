// Helpers of the format tests: loading a file through an export into RGBA bytes, and the
// oracles' view of a file as RGBA bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "imaging/formats/ImageData.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "tests/support/Testing.h"

namespace tsl::testing {

struct Rgba {
  glib::ERetcode rc = glib::kRCOK;
  int32_t width = 0;
  int32_t height = 0;
  uint32_t pages = 0;
  std::string bytes;  // red, green, blue, alpha
};

using LoadFn = glib::ERetcode (*)(const void*, glib::ImageDataExchange*, glib::ImageLoad*);

// Loads path with fn; page `page` as packed RGBA.
inline Rgba LoadRgba(LoadFn fn,
                     const std::string& path,
                     glib::ImageLoad* load = nullptr,
                     uint32_t page = 0) {
  Rgba r;
  glib::ImageDataExchange data;
  r.rc = fn(path.c_str(), &data, load);
  r.pages = data.pages.Count();
  for (uint32_t i = 0; i < data.pages.Count(); ++i)
    data.pages.At(i)->bitmap.owns = 1;  // page memory from the default allocator
  if (!r.rc.ok() || page >= data.pages.Count())
    return r;
  glib::MemoryBitmap& bm = data.pages.At(page)->bitmap;
  const glib::ERetcode c =
      glib::ConvertTo(bm, glib::EFormat::kRgba32, false, 96, 96, Color64{}, false);
  if (!c.ok()) {
    r.rc = c;
    return r;
  }
  r.width = bm.header.width;
  r.height = bm.header.height;
  r.bytes.assign(reinterpret_cast<const char*>(bm.header.pixels),
                 static_cast<size_t>(r.width) * static_cast<size_t>(r.height) * 4);
  for (size_t i = 0; i < r.bytes.size(); i += 4)  // blue, green, red to red, green, blue
    std::swap(r.bytes[i], r.bytes[i + 2]);
  return r;
}

// ImageMagick's RGBA bytes of a file (frame `frame`).
inline std::string MagickRgba(const std::string& path, int frame = 0) {
  return RunProgram({OracleTool("convert"), path + "[" + std::to_string(frame) + "]", "-depth", "8",
                     "rgba:-"})
      .out;
}

// Pillow's RGBA bytes of a file.
inline std::string PillowRgba(const std::string& path) {
  return RunProgram({OraclePython(), "-c",
                     "import sys; from PIL import Image; "
                     "sys.stdout.buffer.write(Image.open(sys.argv[1]).convert('RGBA').tobytes())",
                     path})
      .out;
}

// An 8 x 2 1-bit BMP, bottom-up, whose colour table starts with white (white, black): the top
// row 0x0F (white, then black), the bottom row 0xF0.
inline std::string WhiteFirstOneBitBmp() {
  std::string bmp(62 + 8, '\0');
  auto put = [&bmp](size_t at, uint32_t v, int n) {
    for (int i = 0; i < n; ++i)
      bmp[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  bmp[0] = 'B';
  bmp[1] = 'M';
  put(2, 70, 4);
  put(10, 62, 4);
  put(14, 40, 4);
  put(18, 8, 4);
  put(22, 2, 4);
  put(26, 1, 2);
  put(28, 1, 2);
  put(54, 0xFFFFFF, 4);
  put(58, 0x000000, 4);
  put(62, 0xF0, 1);  // bottom row
  put(66, 0x0F, 1);  // top row
  return bmp;
}

// One scratch folder per test program, removed with what it holds when the program ends.
inline std::string TempDir() {
  static class TempDir dir;
  return dir.path();
}

// Pixels whose colour differs by more than tolerance in any channel.
inline size_t CountDiffering(const std::string& a,
                             const std::string& b,
                             int tolerance,
                             bool compare_alpha = true) {
  if (a.size() != b.size())
    return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); i += 4)
    for (size_t k = 0; k < (compare_alpha ? 4u : 3u); ++k)
      if (std::abs(int(uint8_t(a[i + k])) - int(uint8_t(b[i + k]))) > tolerance) {
        ++n;
        break;
      }
  return n;
}

// A file another program writes: `make` is a shell command that writes the file named by $OUT;
// `truth` is the source image whose pixels ImageMagick gives, else Pillow judges the file.
struct WriterCase {
  const char* name;
  std::string make;
  std::string truth;
};

// Has each case's file written into dir and expects fn to read it as the 70 x 46 rose with the
// judge's pixels.
inline void ExpectReadsRoseAsOracles(LoadFn fn,
                                     const std::string& dir,
                                     const std::vector<WriterCase>& cases) {
  for (const WriterCase& c : cases) {
    const std::string out = dir + "/" + c.name;
    ASSERT_EQ(
        RunProgram({"/bin/sh", "-c", "OUT=" + out + "; " + c.make + " 2>/dev/null"}).exit_code, 0)
        << c.name;
    const Rgba ours = LoadRgba(fn, out);
    ASSERT_TRUE(ours.rc.ok()) << c.name;
    EXPECT_EQ(ours.width, 70) << c.name;
    EXPECT_EQ(ours.height, 46) << c.name;
    const std::string theirs = c.truth.empty() ? PillowRgba(out) : MagickRgba(c.truth);
    EXPECT_EQ(CountDiffering(ours.bytes, theirs, 0), 0u) << c.name;
  }
}

}  // namespace tsl::testing
