#include "imaging/formats/jpeg/ExifResolution.h"

#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/write/ExifBlock.h"
#include "imaging/tiff/write/Writer.h"

namespace glib::formats {

namespace {

constexpr uint32_t kNewSubfileType = 254;
constexpr uint32_t kXResolution = 282;
constexpr uint32_t kYResolution = 283;
constexpr uint32_t kResolutionUnit = 296;
constexpr uint32_t kShort = 3;
constexpr uint64_t kInches = 2;

// Sets the resolution of the block's first directory only: the builder announces that
// directory, and later the thumbnail's, with the NewSubfileType hook.
class ResolutionExifBuild : public Libtiff::EXIFBuild {
 public:
  ResolutionExifBuild(double x, double y) : x_(x), y_(y) {}

 protected:
  void OnDirectory(Libtiff::Writer& writer, uint32_t tag) override {
    if (tag != kNewSubfileType || done_)
      return;
    done_ = true;
    writer.SetRational(kXResolution, x_);
    writer.SetRational(kYResolution, y_);
    // A SHORT, as TIFF defines the unit; readers ignore a rational unit.
    writer.SetValue(kResolutionUnit, kShort, kInches);
  }

 private:
  double x_, y_;
  bool done_ = false;
};

}  // namespace

bool RewriteExifResolution(const uint8_t* block,
                           size_t size,
                           uint16_t x_density,
                           uint16_t y_density,
                           std::vector<uint8_t>* out) {
  if (block == nullptr || size == 0)
    return false;
  VMemStream source(const_cast<uint8_t*>(block), size);
  Libtiff::Parser parser(&source);
  if (!parser.ReadAll() || parser.directory_count() == 0)
    return false;
  ResolutionExifBuild builder(x_density, y_density);
  if (!builder.Build(parser, true))
    return false;
  const uint8_t* data = nullptr;
  size_t built = 0;
  if (!builder.GetData(&data, &built))
    return false;
  out->assign(data, data + built);
  return true;
}

}  // namespace glib::formats
