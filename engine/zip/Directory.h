// The archive's central directory: the end record found from the file's end, then one record
// per entry, every count, size, offset and name checked against the file before use.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/zip/EntryName.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"

namespace Zlib {

// One entry of the central directory.
struct ZipList {
  std::string stored_name;  // the name's bytes as stored
  std::u16string name;      // decoded as UTF-8, every "/" turned into "\"
  EntryPath path;           // the checked components of the name
  uint16_t version_made_by = 0;
  uint16_t version_needed = 0;
  uint16_t flags = 0;  // bit 0 encrypted, bit 3 sizes in a data descriptor
  uint16_t method = 0;
  uint16_t dos_time = 0;
  uint16_t dos_date = 0;
  uint32_t crc32 = 0;
  uint32_t compressed_size = 0;
  uint32_t uncompressed_size = 0;
  uint16_t start_disk = 0;
  uint16_t internal_attributes = 0;
  uint32_t external_attributes = 0;  // bit 0x10 directory; the high half a Unix mode
  uint32_t local_header_offset = 0;
  uint64_t record_position = 0;  // where the entry's directory record starts

  bool IsDirectory() const { return (external_attributes & 0x10) != 0 || path.directory; }
  bool IsEncrypted() const { return (flags & 1) != 0; }
};

// The longest stored name read.
inline constexpr size_t kMaxNameLength = 1023;

// Reads the directory of an open archive of `file_size` bytes. "BADD" for a missing or cut
// end record or directory, a record that is no directory record or reaches past the
// directory, a name over 1023 bytes or one that would leave the target folder, or a local
// header offset outside the file; "IERR" for archives of several disks and zip64 sizes.
glib::ERetcode ReadDirectory(VStream* archive, uint64_t file_size, std::vector<ZipList>* entries);

}  // namespace Zlib
