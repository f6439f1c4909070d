// Small TIFF files made tag by tag for the reader tests, and decoding them from memory.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/spool/CoreBitmap.h"
#include "imaging/tiff/read/Reader.h"
#include "tests/imaging/codec/TiffBuilder.h"

namespace tsl::testing {

// Lets a test spell out a TIFF as tags and strips, turn it into bytes and decode it again without
// a file on disk. MakeTiff lays out the pages through TiffBuilder, with BaseTags as a starting
// list of tags, and DecodeInto runs a Reader over the bytes and leaves the outcome in a Decoded.
// PixelAt then finds a single pixel in the decoded raster.
struct Tag {
  uint16_t tag;
  uint16_t type;  // 3 SHORT, 4 LONG, 5 RATIONAL (numerator, denominator pairs), 11 FLOAT bits
  std::vector<uint64_t> values;
};

// One directory: its tags and its strips (or tiles, listed under offsets_tag).
struct Page {
  std::vector<Tag> tags;
  std::vector<std::vector<uint8_t>> strips;
  // For a tiled page a test sets these two to 324 and 325, TIFF's TileOffsets and TileByteCounts.
  uint16_t offsets_tag = 273;
  uint16_t counts_tag = 279;
  bool counts = true;
};

inline std::vector<uint8_t> MakeTiff(const std::vector<Page>& pages, bool big_endian = false) {
  TiffBuilder b(big_endian, false);
  for (const Page& page : pages) {
    std::vector<uint64_t> offsets;
    std::vector<uint64_t> counts;
    // The strips go in first, because their offsets become the values of a tag further down.
    b.AppendStrips(page.strips, &offsets, &counts);
    std::vector<TiffBuilder::Entry> entries;
    auto encode = [&](const Tag& t) {
      TiffBuilder::Entry e{t.tag, t.type, t.values.size(), {}};
      for (uint64_t v : t.values) {
        std::vector<uint8_t> one = t.type == 3   ? b.U16({v})
                                   : t.type == 1 ? std::vector<uint8_t>{uint8_t(v)}
                                                 : b.U32({v});
        e.value.insert(e.value.end(), one.begin(), one.end());
      }
      // A RATIONAL is one value made of two listed numbers: {300, 1} gives 8 bytes and a count of
      // 1, not 2.
      if (t.type == 5)
        e.count /= 2;
      entries.push_back(e);
    };
    for (const Tag& t : page.tags)
      encode(t);
    if (!page.strips.empty()) {
      encode({page.offsets_tag, 4, offsets});
      if (page.counts)
        encode({page.counts_tag, 4, counts});
    }
    // TIFF wants tags in ascending order; sorting here lets a test list them freely and puts the
    // strip tags in their place.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& c) { return a.tag < c.tag; });
    b.ChainIfd(entries);
  }
  return b.bytes;
}

// The usual tags of a strip image.
inline std::vector<Tag> BaseTags(uint32_t width,
                                 uint32_t height,
                                 uint32_t bits,
                                 uint32_t samples,
                                 uint32_t photometric,
                                 uint32_t compression = 1) {
  std::vector<Tag> tags = {{256, 4, {width}},
                           {257, 4, {height}},
                           {259, 3, {compression}},
                           {262, 3, {photometric}},
                           {277, 3, {samples}}};
  // BitsPerSample holds one number per sample, so 3 samples of 8 bits give {8, 8, 8}.
  std::vector<uint64_t> b(samples, bits);
  tags.push_back({258, 3, b});
  return tags;
}

// Decodes directory `page` from memory, into memory or (stream set) into the stream.
struct Decoded {
  glib::ERetcode rc;
  glib::MemoryBitmap bitmap;
  std::string message;
  bool truncated = false;
};

inline void DecodeInto(Decoded* out,
                       const std::vector<uint8_t>& file,
                       uint32_t page = 0,
                       VStream* stream = nullptr,
                       int32_t mode = 0,
                       bool strict = false,
                       int32_t box_w = -1,
                       int32_t box_h = -1) {
  // The stream takes a writable pointer, and the copy is declared first so that it outlives the
  // stream and the reader.
  std::vector<uint8_t> copy = file;
  VMemStream in(copy.data(), copy.size());
  gen::basic_string<char> text;
  glib::Libtiff::Reader reader(&in, stream, &text);
  if (!reader.ReadAll()) {
    out->rc = glib::kBADI;
    return;
  }
  reader.set_current(page);
  reader.rawEightBit = mode;
  reader.strictMode = strict ? 1 : 0;
  // With a stream the pixels go there, so the bitmap gets a header only.
  if (stream != nullptr) {
    glib::CoreBitmap header;
    out->rc = reader.DecodePixmap(&header);
    out->bitmap.header.Assign(header);
  } else {
    out->rc = reader.DecodeImage(&out->bitmap, box_w, box_h);
  }
  out->message = text.c_str();
  out->truncated = reader.truncated != 0;
}

// Pixel (x, y) of an aligned raster: `bytes` bytes from its start.
inline const uint8_t* PixelAt(const glib::MemoryBitmap& bm, int32_t x, int32_t y) {
  // At 24 bits x = 2 gives 48 / 8 = 6 bytes; at 1 bit x = 10 gives byte 1, and the caller picks
  // the bit.
  const uint64_t stride = bm.header.GetRowBytes();
  return bm.header.pixels + y * stride + x * glib::BitsPerPixel(bm.header.format) / 8;
}

}  // namespace tsl::testing
