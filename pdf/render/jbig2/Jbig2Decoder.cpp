#include "pdf/render/jbig2/Jbig2Decoder.h"

#include <new>

#include "pdf/core/filters/Filters.h"
#include "pdf/render/jbig2/JBIG2Stream.h"

namespace pdf {

namespace {

class Jbig2Page final : public IJbig2Page {
 public:
  Jbig2Page(const uint8_t* data,
            size_t n,
            const uint8_t* globals,
            size_t gn,
            uint64_t limit,
            uint32_t width,
            uint32_t height)
      : stream_(data, n, globals, gn, limit, width, height) {}
  bool HasPage() const override { return stream_.page() != nullptr; }
  bool OverLimit() const override { return stream_.over_limit(); }
  bool Truncated() const override { return stream_.truncated(); }
  int32_t Width() const override { return HasPage() ? stream_.page()->width() : 0; }
  int32_t Height() const override { return HasPage() ? stream_.page()->height() : 0; }
  int32_t RowBytes() const override { return HasPage() ? stream_.page()->row_bytes() : 0; }
  const uint8_t* Rows() const override { return HasPage() ? stream_.page()->data() : nullptr; }

 private:
  JBIG2Stream stream_;
};

IJbig2Page* Decode(const uint8_t* data,
                   size_t n,
                   const uint8_t* globals,
                   size_t globals_n,
                   uint64_t limit,
                   uint32_t width,
                   uint32_t height) {
  return new Jbig2Page(data, n, globals, globals_n, limit, width, height);
}

}  // namespace

void BindJbig2Decoder() {
  RegisterJbig2Decoder(&Decode);
}

}  // namespace pdf
