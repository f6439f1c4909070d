#include "engine/zip/Directory.h"

#include <algorithm>
#include <cstring>

#include "platform/win/CodePage.h"

namespace Zlib {

namespace {

constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kDirectorySignature = 0x02014b50;
constexpr size_t kEndRecordSize = 22;
constexpr size_t kDirectoryRecordSize = 46;
constexpr uint64_t kSearchBlock = 2048;
constexpr int kSearchBlocks = 3;

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
uint32_t U32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

bool ReadAt(VStream* archive, uint64_t position, void* buffer, size_t length) {
  return archive->SetPos(position) && archive->Read(buffer, 1, length) == length;
}

// The position of the end record, searching backwards from the end a block at a time over at
// most three blocks: the first signature whose comment ends exactly at the file's end, so a
// signature inside the archive comment is passed over; without one, the signature nearest the
// end that leaves room for the fixed record (an archive with bytes appended).
bool FindEndRecord(VStream* archive, uint64_t file_size, uint64_t* found) {
  if (file_size < kEndRecordSize) {
    return false;
  }
  bool any = false;
  std::vector<uint8_t> block;
  uint64_t block_end = file_size;
  for (int round = 0; round < kSearchBlocks && block_end > 0; ++round) {
    // Each block overlaps the next by 21 bytes so a record across the seam is seen whole.
    const uint64_t start = block_end > kSearchBlock ? block_end - kSearchBlock : 0;
    const uint64_t stop = std::min<uint64_t>(file_size, block_end + kEndRecordSize - 1);
    block.resize(static_cast<size_t>(stop - start));
    if (!ReadAt(archive, start, block.data(), block.size())) {
      return false;
    }
    for (size_t i = block.size() >= 4 ? block.size() - 4 + 1 : 0; i-- > 0;) {
      if (U32(block.data() + i) != kEndSignature || start + i + kEndRecordSize > file_size) {
        continue;
      }
      if (!any) {
        *found = start + i;
        any = true;
      }
      if (i + kEndRecordSize <= block.size() &&
          start + i + kEndRecordSize + U16(block.data() + i + 20) == file_size) {
        *found = start + i;
        return true;
      }
    }
    block_end = start;
  }
  return any;
}

}  // namespace

glib::ERetcode ReadDirectory(VStream* archive, uint64_t file_size, std::vector<ZipList>* entries) {
  entries->clear();
  uint64_t end_position = 0;
  if (!FindEndRecord(archive, file_size, &end_position)) {
    return glib::kBADD;
  }
  uint8_t end[kEndRecordSize];
  if (!ReadAt(archive, end_position, end, sizeof end)) {
    return glib::kBADD;
  }
  const uint16_t this_disk = U16(end + 4);
  const uint16_t directory_disk = U16(end + 6);
  const uint16_t disk_count = U16(end + 8);
  const uint16_t count = U16(end + 10);
  const uint32_t directory_size = U32(end + 12);
  const uint32_t directory_offset = U32(end + 16);
  if (count == 0xFFFF || directory_size == 0xFFFFFFFF || directory_offset == 0xFFFFFFFF) {
    return glib::kIERR;  // zip64
  }
  if (this_disk != 0 || directory_disk != 0 || disk_count != count) {
    return glib::kIERR;  // split over several disks
  }
  if (uint64_t{directory_offset} + directory_size > end_position ||
      uint64_t{count} * kDirectoryRecordSize > directory_size) {
    return glib::kBADD;
  }
  std::vector<uint8_t> directory(directory_size);
  if (directory_size > 0 &&
      !ReadAt(archive, directory_offset, directory.data(), directory.size())) {
    return glib::kBADD;
  }
  entries->reserve(count);
  size_t at = 0;
  for (uint32_t i = 0; i < count; ++i) {
    if (directory.size() - at < kDirectoryRecordSize) {
      return glib::kBADD;
    }
    const uint8_t* r = directory.data() + at;
    if (U32(r) != kDirectorySignature) {
      return glib::kBADD;
    }
    ZipList entry;
    entry.record_position = directory_offset + at;
    entry.version_made_by = U16(r + 4);
    entry.version_needed = U16(r + 6);
    entry.flags = U16(r + 8);
    entry.method = U16(r + 10);
    entry.dos_time = U16(r + 12);
    entry.dos_date = U16(r + 14);
    entry.crc32 = U32(r + 16);
    entry.compressed_size = U32(r + 20);
    entry.uncompressed_size = U32(r + 24);
    const uint16_t name_length = U16(r + 28);
    const uint16_t extra_length = U16(r + 30);
    const uint16_t comment_length = U16(r + 32);
    entry.start_disk = U16(r + 34);
    entry.internal_attributes = U16(r + 36);
    entry.external_attributes = U32(r + 38);
    entry.local_header_offset = U32(r + 42);
    const size_t record_size =
        kDirectoryRecordSize + size_t{name_length} + extra_length + comment_length;
    if (directory.size() - at < record_size || name_length > kMaxNameLength) {
      return glib::kBADD;
    }
    if (entry.compressed_size == 0xFFFFFFFF || entry.uncompressed_size == 0xFFFFFFFF ||
        entry.local_header_offset == 0xFFFFFFFF) {
      return glib::kIERR;  // zip64
    }
    if (entry.local_header_offset >= directory_offset) {
      return glib::kBADD;
    }
    entry.stored_name.assign(reinterpret_cast<const char*>(r + kDirectoryRecordSize), name_length);
    if (!ParseEntryName(entry.stored_name, &entry.path)) {
      return glib::kBADD;
    }
    entry.name = win::Utf8ToUtf16(entry.stored_name);
    std::replace(entry.name.begin(), entry.name.end(), u'/', u'\\');
    entries->push_back(std::move(entry));
    at += record_size;
  }
  return glib::kRCOK;
}

}  // namespace Zlib
