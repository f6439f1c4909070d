// DNG raw buffers against tifffile: the stored samples tifffile reads (through the file's own
// LinearizationTable when it has one) are what the unpacker put into the raw buffer.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "imaging/tiff/camera/RawDeveloper.h"
#include "tests/imaging/tiff/camera/CameraRawTestUtil.h"
#include "tests/support/Testing.h"

namespace glib::Libtiff {
namespace {

// Checks the decoder against an independent reader on three stored DNG files. The script prints
// the array's shape on one line and its samples, row by row, on the next; the test parses both,
// decodes the same file and compares every sample. Positions past the end of the table take its
// last entry.
constexpr const char* kScript = R"(
import sys, numpy, tifffile
with tifffile.TiffFile(sys.argv[1]) as t:
    page = t.pages[0]
    a = page.asarray().astype(numpy.int64)
    table = page.tags.get(50712)
    if table is not None:
        curve = numpy.array(table.value, dtype=numpy.int64)
        a = curve[numpy.minimum(a, len(curve) - 1)]
print(*a.shape)
print(*a.ravel())
)";

TEST(DngOracle, RawBufferEqualsTifffileSamples) {
  for (const char* name : {"dng_cfa8", "dng_cfa16", "dng_linear16"}) {
    const std::string path =
        tsl::testing::TestDataPath(std::string("imaging/tiff/camera/") + name + ".tif");
    const auto r = tsl::testing::RunProgram({tsl::testing::OraclePython(), "-c", kScript, path});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::istringstream in(r.out);
    std::string first;
    // The shape is parsed from its own line because it has two or three numbers; read straight
    // from the stream, it would run on into the samples.
    std::getline(in, first);
    std::istringstream shape_line(first);
    std::vector<int> shape;
    for (int v; shape_line >> v;)
      shape.push_back(v);
    std::vector<long> values;
    for (long v; in >> v;)
      values.push_back(v);
    ASSERT_GE(shape.size(), 2u);
    const int height = shape[0];
    const int width = shape[1];
    const int samples = shape.size() > 2 ? shape[2] : 1;
    // Guards the indexing below, which trusts the printed shape.
    ASSERT_EQ(values.size(), static_cast<size_t>(height) * width * samples);
    const std::string bytes = tsl::testing::ReadFile(path);
    tsl::testing::CameraDecoded d;
    tsl::testing::DecodeCamera(&d, std::vector<uint8_t>(bytes.begin(), bytes.end()));
    ASSERT_EQ(d.rc, kRCOK) << name << " " << d.message;
    ASSERT_EQ(d.raw.width, width);
    ASSERT_EQ(d.raw.height, height);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        for (int s = 0; s < samples; ++s) {
          // With three samples per pixel the sample's index is its plane; with one, the filter
          // pattern names the plane, which can be 3 for a second green.
          const int channel = samples == 3 ? s : CfaColor(d.raw.filters, y, x);
          ASSERT_EQ(d.raw.At(y, x, channel),
                    values[(static_cast<size_t>(y) * width + x) * samples + s])
              << name << " " << y << "," << x;
        }
      }
    }
  }
}

}  // namespace
}  // namespace glib::Libtiff
