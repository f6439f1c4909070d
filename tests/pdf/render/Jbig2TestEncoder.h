// A small JBIG2 encoder for the tests: the MQ arithmetic encoder, integer and symbol-id
// coding, generic and refinement regions, symbol dictionaries and text regions, and segment
// headers. It makes the streams that our decoder and the reference decoder must agree on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace jbig2test {

using Bytes = std::vector<uint8_t>;

// A bitmap of one byte per pixel (0 or 1).
struct Image {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  Image() = default;
  Image(int32_t width, int32_t height) : w(width), h(height), px(size_t(width) * size_t(height)) {}
  int at(int32_t x, int32_t y) const {
    return x < 0 || y < 0 || x >= w || y >= h ? 0 : px[size_t(y) * size_t(w) + size_t(x)];
  }
  void set(int32_t x, int32_t y, int v) { px[size_t(y) * size_t(w) + size_t(x)] = uint8_t(v); }
  // Packed rows, 1 = black.
  Bytes Packed() const;
};

// A deterministic test picture: text-like blobs and lines.
Image MakePicture(int32_t w, int32_t h, uint32_t seed);

class MQEncoder {
 public:
  MQEncoder();
  void Encode(std::vector<uint8_t>* cx_table, size_t cx, int d);  // table of (index << 1 | mps)
  Bytes Finish();

 private:
  void ByteOut();
  void Renorm();
  Bytes buf_;  // buf_[0] is the byte before the data
  uint32_t a_, c_;
  int ct_;
};

struct IntEncoder {
  std::vector<uint8_t> cx = std::vector<uint8_t>(512);
  void Encode(MQEncoder* e, int32_t v);
  void EncodeOOB(MQEncoder* e);
};

struct GenericOptions {
  int templ = 0;
  bool tpgdon = false;
  int32_t at[8] = {3, -1, -3, -1, 2, -2, -2, -2};
  const Image* skip = nullptr;  // cells set here are not coded
};
// Encodes the image with a generic template into `e` using context table `cx`.
void EncodeGeneric(MQEncoder* e,
                   std::vector<uint8_t>* cx,
                   const Image& img,
                   const GenericOptions& o);

struct RefineOptions {
  int templ = 0;
  bool tpgron = false;
  int8_t at[4] = {-1, -1, -1, -1};
  int32_t dx = 0, dy = 0;
};
void EncodeRefinement(MQEncoder* e,
                      std::vector<uint8_t>* cx,
                      const Image& img,
                      const Image& ref,
                      const RefineOptions& o);

// The bits of a symbol id among n symbols: the smallest l with 2^l >= n.
int CodeLength(size_t n);

// Segment writing.
void PutU32(Bytes* b, uint32_t v);
void PutU16(Bytes* b, uint32_t v);
Bytes Segment(uint32_t number,
              int type,
              const std::vector<uint32_t>& refs,
              uint32_t page,
              const Bytes& data);
Bytes PageInfo(uint32_t w,
               uint32_t h,
               int default_pixel = 0,
               int default_op = 0,
               uint16_t striping = 0);
Bytes RegionInfo(uint32_t w, uint32_t h, uint32_t x, uint32_t y, int op);
// The data of a generic region segment coded with the arithmetic coder.
Bytes GenericRegionData(const Image& img, uint32_t x, uint32_t y, int op, const GenericOptions& o);
// The data of a refinement region segment.
Bytes RefinementRegionData(const Image& img,
                           const Image& ref,
                           uint32_t x,
                           uint32_t y,
                           int op,
                           const RefineOptions& o);

// A symbol dictionary of the given symbols (arithmetic, generic template 0, all exported, one
// height class per distinct height in the given order).
Bytes SymbolDictData(const std::vector<Image>& symbols, int templ);
struct Instance {
  uint32_t id;
  int32_t s, t;  // already in strip/corner terms: s along the strip, t the strip-relative T
};
struct TextOptions {
  int ref_corner = 1;  // top left
  bool transposed = false;
  int comb_op = 0;
  int log_strips = 0;
  int ds_offset = 0;
};
// A text region placing `instances` (sorted by strip, then s) of `nsyms` symbols.
Bytes TextRegionData(uint32_t w,
                     uint32_t h,
                     uint32_t x,
                     uint32_t y,
                     int op,
                     const std::vector<Image>& symbols,
                     const std::vector<Instance>& instances,
                     const TextOptions& o);

// A pattern dictionary of equal-size patterns (arithmetic, the given template).
Bytes PatternDictData(const std::vector<Image>& patterns, int templ);
struct HalftoneOptions {
  int templ = 0;
  bool skip = false;
  int comb_op = 0;
  int def_pixel = 0;
  int32_t gx = 0, gy = 0;
  uint32_t rx = 0, ry = 0;  // grid vector in 1/256 pixel
};
// A halftone region of gw x gh cells with the given gray values (row by row), over patterns
// of pw x ph pixels, n of them.
Bytes HalftoneRegionData(uint32_t w,
                         uint32_t h,
                         uint32_t x,
                         uint32_t y,
                         int op,
                         uint32_t gw,
                         uint32_t gh,
                         const std::vector<uint32_t>& gray,
                         int32_t pw,
                         int32_t ph,
                         uint32_t n,
                         const HalftoneOptions& o);

bool WriteFile(const std::string& path, const Bytes& data);
Bytes ReadFile(const std::string& path);
// The single strip of a classic TIFF of either byte order (G4 data that tiffcp coded serves as
// MMR region data); empty when the file holds no such strip.
Bytes TiffStrip(const Bytes& tiff);

}  // namespace jbig2test
