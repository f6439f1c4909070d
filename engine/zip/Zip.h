// Zlib::Zip, the engine's reader of ZIP archives: it extracts the entries whose names match a
// wildcard into a folder, checking each file against its CRC-32. Stored, shrunk (method 1),
// deflated (8) and squashed (9) entries are read; encrypted ones with the traditional PKWARE scheme
// when a password is set.
//
// Hostile archives are expected: names that would leave the target, links in the target,
// sizes that lie, and data that inflates beyond all reason are refused, and a damaged entry
// never replaces the file already there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/zip/Directory.h"
#include "engine/zip/TargetFolder.h"
#include "imaging/base/Retcode.h"
#include "imaging/base/VStream.h"

namespace Zlib {

class Zip {
 public:
  // Bytes one ExtractAll may write in all.
  static constexpr uint64_t kDefaultWriteLimit = uint64_t{64} << 20;

  // Only keeps the path (Windows-style or native); nothing is opened yet. A path whose file
  // name has no dot gets ".ZIP", found in its folder ignoring case.
  explicit Zip(std::u16string archive_path);
  virtual ~Zip();
  Zip(const Zip&) = delete;
  Zip& operator=(const Zip&) = delete;

  // Extracts every file entry whose name matches the wildcard's file part (`MatchWildcard`)
  // into the folder followed by the wildcard's folder part, creating the folders of directory
  // entries. "RCOK"; "MISS" when the archive cannot be opened; "BADA" when it holds no entry
  // or none matched; "BADD" for damaged data, a CRC mismatch, an unsafe name or an encrypted
  // entry without the password; "WRPS" for a wrong password; "IERR" for methods other than
  // stored, shrunk, deflated and squashed, zip64 and split archives, and link entries; "WERR" when
  // a file cannot be written; "OMEM" when the entries would write more than the write limit.
  glib::ERetcode ExtractAll(std::u16string_view wildcard, std::u16string_view folder);

  // For tests: the password of encrypted entries (no product caller sets one), and a lower
  // write limit.
  void SetPassword(std::string password) { password_ = std::move(password); }
  void SetWriteLimit(uint64_t bytes) { write_limit_ = bytes; }

  const std::vector<ZipList>& entries() const { return entries_; }

 private:
  glib::ERetcode Extract(VStream* archive,
                         uint64_t file_size,
                         const ZipList& entry,
                         const std::vector<std::string>& prefix);
  glib::ERetcode Decode(VStream* archive, const ZipList& entry, int fd, uint64_t data_length);

  std::u16string archive_path_;
  std::vector<ZipList> entries_;
  TargetFolder target_;
  std::string password_;
  uint64_t write_limit_ = kDefaultWriteLimit;
  uint64_t written_ = 0;
};

}  // namespace Zlib
