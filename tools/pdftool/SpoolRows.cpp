#include "tools/pdftool/SpoolRows.h"

#include <sys/mman.h>
#include <sys/stat.h>

#include <cstdio>

#include "imaging/base/system/Memory.h"

namespace pdftool {

SpoolRows::~SpoolRows() {
  if (map_ != nullptr)
    ::munmap(map_, map_size_);
}

glib::ERetcode SpoolRows::Load(glib::Pixmap::Pixdata& image) {
  const uint64_t rows = image.PackedRowBytes() * uint64_t(image.height > 0 ? image.height : 0);
  FILE* file = image.spool.IsOpen() ? image.spool.stream().file() : nullptr;
  struct stat st {};
  if (rows != 0 && file != nullptr && image.spool.stream().Flush() == 0 &&
      ::fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && uint64_t(st.st_size) == rows &&
      rows <= SIZE_MAX) {
    void* map = ::mmap(nullptr, size_t(rows), PROT_READ | PROT_WRITE, MAP_PRIVATE, fileno(file), 0);
    if (map != MAP_FAILED) {
      map_ = map;
      map_size_ = size_t(rows);
#ifdef MADV_POPULATE_READ
      // Every row is read: map the file's cached pages in one step rather than a fault for
      // every few of them. Only a hint.
      (void)::madvise(map, map_size_, MADV_POPULATE_READ);
#endif
      return glib::kRCOK;
    }
  }
  copy_ = std::make_unique<VMemStream>(nullptr, nullptr, nullptr, 0, 0);
  // The rows fill the block from end to end: its pages are mapped before the copy.
  const uint64_t bytes = image.spool.Size();
  if (bytes != 0 && copy_->SetSize(bytes))
    glib::PrefaultForWrite(copy_->GetBuffer(), bytes);
  const glib::ERetcode r = image.ExportRows(*copy_);
  if (!r.ok())
    return r;
  copy_data_ = copy_->GetBuffer();
  return glib::kRCOK;
}

}  // namespace pdftool
