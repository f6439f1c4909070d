// Helpers of the TIFF writer tests: a page written from memory, and a stream that keeps
// position and size without keeping bytes (to drive the 4 GB rule).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/base/VStream.h"
#include "imaging/tiff/write/Writer.h"

namespace tsl::testing {

struct PageSpec {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits_per_sample = 8;
  uint32_t samples = 1;
  uint32_t compression = 1;
  uint32_t photometric = 1;
  uint32_t rows_per_strip = 0;  // 0: one strip
  uint32_t predictor = 1;
  std::vector<uint16_t> colormap;  // 3 x 2^bits entries when photometric is 3
  uint32_t extra_samples = 0;      // 1: ExtraSamples 1
  uint32_t fill_order = 1;
  uint32_t t4_options = 0;
  double resolution = 0;  // 0: none
};

// Sets the page's tags and writes its rows (packed, rows top down); returns the writer's
// result of the last call. finish: close a pending directory first (off when the caller has
// already set items of this page).
glib::ERetcode WritePage(glib::Libtiff::Writer& writer,
                         const PageSpec& spec,
                         const std::vector<uint8_t>& pixels,
                         bool finish = true);

// Writes a whole one-page file to path; "RCOK" or the failure.
glib::ERetcode WriteFile(const std::string& path,
                         const PageSpec& spec,
                         const std::vector<uint8_t>& pixels,
                         bool little_endian = true,
                         bool big_tiff = false);

// Keeps position and size only; writes past a limit fail when one is set.
class CountingStream : public VStream {
 public:
  bool Seek(int64_t offset, int origin) override;
  uint64_t Tell() override { return position_; }
  bool SetPos(uint64_t position) override;
  uint64_t GetSize() override { return size_; }
  bool SetSize(uint64_t size) override;
  size_t Write(const void* buffer, size_t size, size_t count) override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  int PutByte(int byte) override;

  uint64_t fail_after = UINT64_MAX;
  // The bytes written below this limit are kept (headers and directories).
  std::vector<uint8_t> head = std::vector<uint8_t>(4096);

 private:
  uint64_t position_ = 0;
  uint64_t size_ = 0;
};

}  // namespace tsl::testing
