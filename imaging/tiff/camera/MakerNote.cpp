// The maker-note directory: MakerNote (37500) from any directory or from the Exif directory,
// whose first bytes tell where the maker's own directory starts.
#include <cstring>

#include "imaging/base/VStream.h"
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {
namespace {

constexpr uint16_t kMakerNote = 37500;
constexpr uint16_t kExifIfd = 34665;

// The directory at offset (relative to base): an already parsed one, else read now.
int32_t DirectoryAt(Parser& parser, uint64_t offset, uint64_t base) {
  int32_t index = parser.FindDirectory(offset, base);
  if (index >= 0)
    return index;
  const uint64_t saved = parser.base();
  parser.set_base(base);
  (void)parser.ReadDirectory(offset);
  index = parser.FindDirectory(offset, base);
  parser.set_base(saved);
  return index;
}

}  // namespace

int32_t Reader::FindMakerNoteDirectory(bool* nikon_style) {
  *nikon_style = false;
  const IFDItem* note = FindItem(-1, kMakerNote);
  if (note == nullptr) {
    const IFDItem* exif = FindItem(-1, kExifIfd);
    if (exif == nullptr || exif->count == 0)
      return -1;
    if (DirectoryAt(*this, exif->GetUInt(0), base()) < 0)
      return -1;
    note = FindItem(-1, kMakerNote);
    if (note == nullptr)
      return -1;
  }
  // A note short enough to sit inside its entry has no directory.
  if (note->count * note->element_size <= 4 || note->count < 10)
    return -1;
  const uint64_t offset = note->value;
  uint8_t head[10] = {};
  VStream* file = stream();
  const uint64_t saved = file->Tell();
  const uint64_t size = file->GetSize();
  const bool readable = offset <= size && base() <= size - offset &&
                        size - offset - base() >= sizeof(head) && file->SetPos(base() + offset) &&
                        file->Read(head, 1, sizeof(head)) == sizeof(head);
  file->SetPos(saved);
  if (!readable)
    return -1;
  if (cameraMaker == kMakerOlympus) {
    const bool order = (head[8] == 'I' && head[9] == 'I') || (head[8] == 'M' && head[9] == 'M');
    return DirectoryAt(*this, offset + (order ? 12 : 8), base());
  }
  if (std::memcmp(head, "AOC", 3) == 0)
    return DirectoryAt(*this, offset + 6, base());
  if (std::memcmp(head, "Nikon", 5) == 0) {
    *nikon_style = true;
    return DirectoryAt(*this, 8, base() + offset + 10);
  }
  return DirectoryAt(*this, offset, base());
}

}  // namespace glib::Libtiff
