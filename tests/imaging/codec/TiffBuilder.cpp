// Small TIFF files for the tests.
#include "tests/imaging/codec/TiffBuilder.h"

#include <cstring>

namespace tsl::testing {

// Grows a TIFF or BigTIFF image in one byte vector, with positions kept as file offsets. The
// constructor writes the header with a zero first-directory offset, so a directory is reachable
// only after SetFirst, or ChainIfd, which calls it. Strips and directories are appended, and
// offsets that become known later are patched in place through Put. Both flags must stay as
// constructed, since they decide the byte order and field widths of everything written. WrapStrip
// runs the whole sequence for a single image.
TiffBuilder::TiffBuilder(bool big_endian, bool big_tiff)
    : big_endian_(big_endian), big_tiff_(big_tiff) {
  bytes = {static_cast<uint8_t>(big_endian ? 'M' : 'I'),
           static_cast<uint8_t>(big_endian ? 'M' : 'I')};
  auto v = U16({static_cast<uint64_t>(big_tiff ? 43 : 42)});
  bytes.insert(bytes.end(), v.begin(), v.end());
  if (big_tiff) {
    v = U16({8, 0});
    bytes.insert(bytes.end(), v.begin(), v.end());
    v = U64({0});
  } else {
    v = U32({0});
  }
  bytes.insert(bytes.end(), v.begin(), v.end());
}

// Emits the low `size` bytes of each value in file order and silently drops higher ones. For
// example, 258 at size 2 becomes 02 01 in a little-endian file and 01 02 in a big-endian one.
std::vector<uint8_t> TiffBuilder::Pack(std::initializer_list<uint64_t> values, int size) const {
  std::vector<uint8_t> out;
  for (uint64_t v : values)
    for (int i = 0; i < size; ++i)
      out.push_back(static_cast<uint8_t>(v >> (8 * (big_endian_ ? size - 1 - i : i))));
  return out;
}

std::vector<uint8_t> TiffBuilder::U16(std::initializer_list<uint64_t> values) const {
  return Pack(values, 2);
}
std::vector<uint8_t> TiffBuilder::U32(std::initializer_list<uint64_t> values) const {
  return Pack(values, 4);
}
std::vector<uint8_t> TiffBuilder::U64(std::initializer_list<uint64_t> values) const {
  return Pack(values, 8);
}
std::vector<uint8_t> TiffBuilder::Rational(uint32_t numerator, uint32_t denominator) const {
  return Pack({numerator, denominator}, 4);
}
std::vector<uint8_t> TiffBuilder::Double(std::initializer_list<double> values) const {
  std::vector<uint8_t> out;
  for (double d : values) {
    uint64_t v;
    // Copying the bits into an integer lets Pack order the bytes by shifting, whatever the host's
    // byte order.
    std::memcpy(&v, &d, 8);
    auto b = Pack({v}, 8);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}
std::vector<uint8_t> TiffBuilder::Float(std::initializer_list<float> values) const {
  std::vector<uint8_t> out;
  for (float f : values) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    auto b = Pack({v}, 4);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Overwrites without growing `bytes`, so the whole range must already exist.
void TiffBuilder::Put(uint64_t at, uint64_t value, int size) {
  const auto b = Pack({value}, size);
  std::memcpy(bytes.data() + at, b.data(), b.size());
}

uint64_t TiffBuilder::Append(const std::vector<uint8_t>& data) {
  // Keeps offsets even, as TIFF asks: with 11 bytes present, one pad byte is added and 12 is
  // returned.
  if (bytes.size() % 2 != 0)
    bytes.push_back(0);
  const uint64_t at = bytes.size();
  bytes.insert(bytes.end(), data.begin(), data.end());
  return at;
}

// Entries are written in the order given, and `count` is not checked against the value's size, so
// a test can describe a malformed directory.
uint64_t TiffBuilder::AddIfd(const std::vector<Entry>& entries) {
  if (bytes.size() % 2 != 0)
    bytes.push_back(0);
  const uint64_t at = bytes.size();
  const int count_size = big_tiff_ ? 8 : 2;
  const int field = big_tiff_ ? 8 : 4;
  const size_t entry_size = big_tiff_ ? 20 : 12;
  // Reserves the whole directory before any value is appended, so long values land behind it and
  // the entries stay contiguous. Two classic entries take 2 + 24 + 4 = 30 bytes. The zero fill
  // also supplies the next offset and the unused bytes of short inline values.
  bytes.resize(at + count_size + entries.size() * entry_size + field);
  Put(at, entries.size(), count_size);
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    const uint64_t p = at + count_size + i * entry_size;
    Put(p, e.tag, 2);
    Put(p + 2, e.type, 2);
    Put(p + 4, e.count, big_tiff_ ? 8 : 4);
    const uint64_t f = p + 4 + (big_tiff_ ? 8 : 4);
    if (e.raw) {
      Put(f, e.field, field);
    } else if (e.value.size() <= static_cast<size_t>(field)) {
      // Copied to the start of the field because the value is already in file order; a Put over
      // the full width would move a big-endian short to the far end.
      std::memcpy(bytes.data() + f, e.value.data(), e.value.size());
    } else {
      // Append can reallocate `bytes`, which is why positions here are offsets and not pointers.
      const uint64_t value_at = Append(e.value);
      Put(f, value_at, field);
    }
  }
  return at;
}

void TiffBuilder::SetFirst(uint64_t offset) {
  Put(4 + (big_tiff_ ? 4 : 0), offset, big_tiff_ ? 8 : 4);
}

// Reads the entry count back from the file bytes to find the next-offset field. A classic
// directory at 8 with 3 entries has it at 8 + 2 + 36 = 46.
void TiffBuilder::Link(uint64_t ifd, uint64_t next) {
  const int count_size = big_tiff_ ? 8 : 2;
  uint64_t n = 0;
  for (int i = 0; i < count_size; ++i)
    n |= uint64_t{bytes[ifd + (big_endian_ ? count_size - 1 - i : i)]} << (8 * i);
  Put(ifd + count_size + n * (big_tiff_ ? 20 : 12), next, big_tiff_ ? 8 : 4);
}

void TiffBuilder::AppendStrips(const std::vector<std::vector<uint8_t>>& strips,
                               std::vector<uint64_t>* offsets,
                               std::vector<uint64_t>* counts) {
  for (const auto& strip : strips) {
    // Adds to both vectors without clearing them; the count leaves out any pad byte.
    offsets->push_back(Append(strip));
    counts->push_back(strip.size());
  }
}

uint64_t TiffBuilder::ChainIfd(const std::vector<Entry>& entries) {
  const uint64_t ifd = AddIfd(entries);
  // Zero can mean "none yet" because the header occupies offset 0, so no directory starts there.
  if (last_chained_ == 0)
    SetFirst(ifd);
  else
    Link(last_chained_, ifd);
  last_chained_ = ifd;
  return ifd;
}

std::vector<uint8_t> WrapStrip(const std::vector<uint8_t>& strip,
                               uint32_t width,
                               uint32_t height,
                               uint16_t bits_per_sample,
                               uint16_t samples_per_pixel,
                               uint16_t compression,
                               uint16_t photometric,
                               uint32_t t4_options,
                               uint16_t predictor,
                               uint16_t fill_order) {
  TiffBuilder b(false, false);
  // The strip goes in first, right after the 8-byte header, so its offset is known when the
  // entries are built.
  const uint64_t data_at = b.Append(strip);
  std::vector<uint8_t> bps;
  // One depth per sample: three samples make 6 bytes, which AddIfd stores outside the 4-byte
  // field.
  for (int i = 0; i < samples_per_pixel; ++i) {
    auto v = b.U16({bits_per_sample});
    bps.insert(bps.end(), v.begin(), v.end());
  }
  // Tags are listed in ascending order, as TIFF requires, and the optional ones below all have
  // higher numbers. Rows per strip (278) equals the height, so the one strip covers the image.
  std::vector<TiffBuilder::Entry> e = {
      {256, 4, 1, b.U32({width})},       {257, 4, 1, b.U32({height})},
      {258, 3, samples_per_pixel, bps},  {259, 3, 1, b.U16({compression})},
      {262, 3, 1, b.U16({photometric})}, {266, 3, 1, b.U16({fill_order})},
      {273, 4, 1, b.U32({data_at})},     {277, 3, 1, b.U16({samples_per_pixel})},
      {278, 4, 1, b.U32({height})},      {279, 4, 1, b.U32({strip.size()})},
      {284, 3, 1, b.U16({1})},
  };
  if (compression == 3)
    e.push_back({292, 4, 1, b.U32({t4_options})});
  if (compression == 4)
    e.push_back({293, 4, 1, b.U32({0})});
  if (predictor != 1)
    e.push_back({317, 3, 1, b.U16({predictor})});
  b.SetFirst(b.AddIfd(e));
  return b.bytes;
}

}  // namespace tsl::testing
