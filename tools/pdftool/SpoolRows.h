// The packed rows of a loaded image as one block in memory, for the PDF writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/base/Retcode.h"
#include "imaging/base/VMemStream.h"
#include "imaging/spool/Pixdata.h"

namespace pdftool {

// The image's spool file mapped in place where it can be (a regular file of exactly the
// rows' size): the page cache's pages are shared instead of copied into fresh memory, which
// on a page's first touch costs far more than the copy. Otherwise the rows are exported into
// a memory block. The writer may change the block: a mapping is private, so the spool file
// stays as it was.
class SpoolRows {
 public:
  SpoolRows() = default;
  ~SpoolRows();
  SpoolRows(const SpoolRows&) = delete;
  SpoolRows& operator=(const SpoolRows&) = delete;

  glib::ERetcode Load(glib::Pixmap::Pixdata& image);
  uint8_t* data() const { return map_ != nullptr ? static_cast<uint8_t*>(map_) : copy_data_; }
  bool mapped() const { return map_ != nullptr; }

 private:
  void* map_ = nullptr;
  size_t map_size_ = 0;
  std::unique_ptr<VMemStream> copy_;
  uint8_t* copy_data_ = nullptr;
};

}  // namespace pdftool
