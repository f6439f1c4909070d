#include "tests/imaging/tiff/write/WriterTestUtil.h"

#include <algorithm>
#include <cstring>

#include "imaging/base/VStdioFileStream.h"

namespace tsl::testing {

glib::ERetcode WritePage(glib::Libtiff::Writer& writer,
                         const PageSpec& spec,
                         const std::vector<uint8_t>& pixels,
                         bool finish) {
  const glib::ERetcode pending = finish ? writer.FinishDirectory() : glib::kRCOK;
  if (!pending.ok()) {
    return pending;
  }
  writer.SetNumber(254, 0);
  writer.SetNumber(256, spec.width);
  writer.SetNumber(257, spec.height);
  std::vector<uint16_t> bits(spec.samples, static_cast<uint16_t>(spec.bits_per_sample));
  writer.SetItem(258, 3, bits.data(), 2 * bits.size());
  writer.SetNumber(259, spec.compression);
  writer.SetNumber(262, spec.photometric);
  writer.SetNumber(277, spec.samples);
  writer.SetNumber(278, spec.rows_per_strip == 0 ? spec.height : spec.rows_per_strip);
  writer.SetNumber(284, 1);
  if (spec.predictor != 1) {
    writer.SetNumber(317, spec.predictor);
  }
  if (!spec.colormap.empty()) {
    writer.SetItem(320, 3, spec.colormap.data(), 2 * spec.colormap.size());
  }
  if (spec.extra_samples != 0) {
    writer.SetNumber(338, spec.extra_samples);
  }
  if (spec.fill_order != 1) {
    writer.SetNumber(266, spec.fill_order);
  }
  if (spec.t4_options != 0) {
    writer.SetNumber(292, spec.t4_options);
  }
  if (spec.resolution != 0) {
    writer.SetNumber(296, 2);
    writer.SetRational(282, spec.resolution);
    writer.SetRational(283, spec.resolution);
  }
  const uint64_t row_bytes = (uint64_t{spec.width} * spec.bits_per_sample * spec.samples + 7) / 8;
  std::vector<uint8_t> row(row_bytes);
  for (uint32_t y = 0; y < spec.height; ++y) {
    std::memcpy(row.data(), pixels.data() + y * row_bytes, row_bytes);
    const glib::ERetcode rc = writer.WriteRow(row.data());
    if (!rc.ok()) {
      return rc;
    }
  }
  return writer.WriteDirectory();
}

glib::ERetcode WriteFile(const std::string& path,
                         const PageSpec& spec,
                         const std::vector<uint8_t>& pixels,
                         bool little_endian,
                         bool big_tiff) {
  VStdioFileStream file;
  if (!file.Open(path.c_str(), "wb")) {
    return glib::kWERR;
  }
  glib::Libtiff::Writer writer(nullptr, &file, false, little_endian, false, big_tiff, nullptr);
  if (!writer.Open()) {
    return glib::kWERR;
  }
  const glib::ERetcode rc = WritePage(writer, spec, pixels);
  file.Close();
  return rc;
}

bool CountingStream::Seek(int64_t offset, int origin) {
  const int64_t base = origin == 0   ? 0
                       : origin == 1 ? static_cast<int64_t>(position_)
                                     : static_cast<int64_t>(size_);
  if (base + offset < 0) {
    return false;
  }
  position_ = static_cast<uint64_t>(base + offset);
  return true;
}

bool CountingStream::SetPos(uint64_t position) {
  position_ = position;
  return true;
}

bool CountingStream::SetSize(uint64_t size) {
  size_ = size;
  return true;
}

size_t CountingStream::Write(const void* buffer, size_t size, size_t count) {
  const uint64_t n = uint64_t{size} * count;
  if (position_ + n > fail_after) {
    return 0;
  }
  for (uint64_t i = 0; i < n && position_ + i < head.size(); ++i) {
    head[position_ + i] = static_cast<const uint8_t*>(buffer)[i];
  }
  position_ += n;
  size_ = std::max(size_, position_);
  return count;
}

size_t CountingStream::Read(void* buffer, size_t size, size_t count) {
  const uint64_t n = uint64_t{size} * count;
  for (uint64_t i = 0; i < n; ++i) {
    static_cast<uint8_t*>(buffer)[i] = position_ + i < head.size() ? head[position_ + i] : 0;
  }
  position_ += n;
  return count;
}

int CountingStream::PutByte(int byte) {
  const uint8_t b = static_cast<uint8_t>(byte);
  return Write(&b, 1, 1) == 1 ? byte : -1;
}

}  // namespace tsl::testing
