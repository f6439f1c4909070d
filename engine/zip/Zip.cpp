/*
 * Extracts matching entries one at a time, in directory order, and stops at the first failure.
 * ExtractAll reads the directory and opens the target, Extract checks an entry's headers and sizes
 * and prepares a temporary file, and Decode fills that file and verifies it. Only a verified file
 * is renamed to its final name. The archive stream is shared and its position matters: Extract
 * sets it to the start of the data just before Decode reads on from there. The running total in
 * written_ ties the entries of one call to the write limit.
 */
#include "engine/zip/Zip.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <memory>

#include "engine/zip/EntryStreams.h"
#include "engine/zip/ExtractMethod.h"
#include "engine/zip/Wildcard.h"
#include "imaging/base/VStdioFileStream.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"

namespace Zlib {

namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kEncryptionHeaderSize = 12;
// Deflate cannot expand one compressed byte to more than 1032 bytes.
constexpr uint64_t kMaxDeflateRatio = 1032;
constexpr unsigned kMadeByUnix = 3;

// Folds ASCII letters only; other bytes must be equal.
bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The native path of the archive: a file name without a dot gets ".ZIP", and when no file of
// exactly that name exists, a file of its folder whose name differs only in case is taken.
std::string ResolveArchivePath(const std::u16string& archive_path) {
  std::string path = win::NativePath(archive_path);
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
  // A dot anywhere in the file name counts, so "forms.old" is used unchanged, while "forms"
  // becomes "forms.ZIP" and may then resolve to "forms.zip".
  if (file.find('.') != std::string::npos) {
    return path;
  }
  file += ".ZIP";
  // The "." folder serves only to list the directory; a bare file name stays bare in the result.
  path = (slash == std::string::npos ? "" : folder) + file;
  if (::access(path.c_str(), F_OK) == 0) {
    return path;
  }
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (dir == nullptr) {
    return path;
  }
  while (const dirent* item = ::readdir(dir.get())) {
    if (SameIgnoringCase(item->d_name, file)) {
      return (slash == std::string::npos ? "" : folder) + item->d_name;
    }
  }
  // Without a match the ".ZIP" path is still returned, and the caller's Open reports the missing
  // file.
  return path;
}

uint16_t U16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The entry's DOS date and time as local time.
time_t DosTime(uint16_t date, uint16_t time) {
  std::tm tm{};
  // DOS years count from 1980 and tm_year from 1900. A time of 0x6C3D unpacks to 13:33:58, as
  // seconds are stored in steps of two.
  tm.tm_year = ((date >> 9) & 0x7F) + 80;
  tm.tm_mon = ((date >> 5) & 0x0F) - 1;
  tm.tm_mday = date & 0x1F;
  tm.tm_hour = time >> 11;
  tm.tm_min = (time >> 5) & 0x3F;
  tm.tm_sec = (time & 0x1F) * 2;
  // A negative value lets mktime work out whether daylight saving time applies.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

// Only the read-only attribute is taken over: the DOS bit, or a Unix mode without the owner's
// write permission.
bool IsReadOnly(const ZipList& entry) {
  if ((entry.external_attributes & 0x01) != 0) {
    return true;
  }
  const uint32_t mode = entry.external_attributes >> 16;
  // A zero mode means that no permissions were recorded, so it does not make the file read-only.
  // Mode 0444 does, 0644 does not.
  return (entry.version_made_by >> 8) == kMadeByUnix && mode != 0 && (mode & S_IWUSR) == 0;
}

bool IsLink(const ZipList& entry) {
  return (entry.version_made_by >> 8) == kMadeByUnix &&
         ((entry.external_attributes >> 16) & S_IFMT) == S_IFLNK;
}

}  // namespace

Zip::Zip(std::u16string archive_path) : archive_path_(std::move(archive_path)) {}

Zip::~Zip() = default;

glib::ERetcode Zip::ExtractAll(std::u16string_view wildcard, std::u16string_view folder) {
  VStdioFileStream archive;
  const std::string path = ResolveArchivePath(archive_path_);
  if (!archive.Open(path.c_str(), "rb")) {
    return glib::kMISS;
  }
  const uint64_t file_size = archive.GetSize();
  // The directory is read before the target is opened, so an unreadable archive creates no folder.
  TSL_RETURN_IF_ERROR(ReadDirectory(&archive, file_size, &entries_));

  // The wildcard's folder part is a folder below the target, under the same rules as names.
  const size_t separator = wildcard.find_last_of(u"\\/");
  // For "fonts\*.ttf" the pattern is "*.ttf" and the prefix is "fonts".
  const std::u16string_view pattern =
      separator == std::u16string_view::npos ? wildcard : wildcard.substr(separator + 1);
  EntryPath prefix;
  if (separator != std::u16string_view::npos &&
      !ParseEntryName(win::Utf16ToUtf8(wildcard.substr(0, separator + 1)), &prefix)) {
    return glib::kBADA;
  }
  if (!target_.Open(win::NativePath(folder))) {
    return glib::kWERR;
  }
  if (entries_.empty()) {
    return glib::kBADA;
  }

  written_ = 0;
  size_t matched = 0;
  glib::ERetcode result = glib::kRCOK;
  for (const ZipList& entry : entries_) {
    // Folders are created whatever the pattern says and do not count as matches, so an archive of
    // folders alone still ends in kBADA.
    if (entry.IsDirectory()) {
      std::vector<std::string> components = prefix.components;
      components.insert(components.end(), entry.path.components.begin(),
                        entry.path.components.end());
      if (!target_.OpenFolder(components, true).valid()) {
        return glib::kWERR;
      }
      continue;
    }
    if (!MatchWildcard(entry.name, pattern)) {
      continue;
    }
    ++matched;
    result = Extract(&archive, file_size, entry, prefix.components);
    if (!result.ok()) {
      return result;
    }
  }
  return matched == 0 ? glib::kBADA : result;
}

glib::ERetcode Zip::Extract(VStream* archive,
                            uint64_t file_size,
                            const ZipList& entry,
                            const std::vector<std::string>& prefix) {
  if (IsLink(entry)) {
    return glib::kIERR;
  }
  // The local header gives where the data starts; it and the data must lie in the file.
  uint8_t local[kLocalHeaderSize];
  // The sum is taken in 64 bits, so a large offset cannot wrap around and pass the test.
  if (uint64_t{entry.local_header_offset} + kLocalHeaderSize > file_size ||
      !archive->SetPos(entry.local_header_offset) ||
      archive->Read(local, 1, sizeof local) != sizeof local ||
      (uint32_t{local[0]} | uint32_t{local[1]} << 8 | uint32_t{local[2]} << 16 |
       uint32_t{local[3]} << 24) != kLocalSignature) {
    return glib::kBADD;
  }
  // The name and extra field lengths come from the local header, since they may differ from the
  // directory's. With offset 100, a name of 8 bytes and an extra field of 4, the data starts at
  // 142.
  const uint64_t data_start =
      uint64_t{entry.local_header_offset} + kLocalHeaderSize + U16(local + 26) + U16(local + 28);
  if (data_start + entry.compressed_size > file_size) {
    return glib::kBADD;
  }
  // Decode uses the decoder without a null test, so an unsupported method has to be turned away
  // here.
  if (ExtractMethod::For(entry.method) == nullptr) {
    return glib::kIERR;
  }
  uint64_t data_length = entry.compressed_size;
  if (entry.IsEncrypted()) {
    if (password_.empty() || data_length < kEncryptionHeaderSize) {
      return glib::kBADD;  // without the password the data cannot be right
    }
    data_length -= kEncryptionHeaderSize;
  }
  // The subtraction cannot wrap: written_ starts at zero and grows only by sizes that passed this
  // test. With a limit of 100 and 80 written, 20 more bytes pass and 21 do not.
  if (entry.uncompressed_size > write_limit_ - written_) {
    return glib::kOMEM;
  }
  // Sizes the data cannot produce are lies, found before anything is written.
  if ((entry.method == 0 && data_length != entry.uncompressed_size) ||
      (entry.method == 8 && entry.uncompressed_size > (data_length + 1) * kMaxDeflateRatio)) {
    return glib::kBADD;
  }

  std::vector<std::string> folder_components = prefix;
  // The last component is the file name and is left out, so the path must hold at least one
  // component.
  folder_components.insert(folder_components.end(), entry.path.components.begin(),
                           entry.path.components.end() - 1);
  const UniqueFd folder = target_.OpenFolder(folder_components, true);
  if (!folder.valid()) {
    return glib::kWERR;
  }
  std::string temporary;
  UniqueFd file = TargetFolder::CreateTemporary(folder.get(), &temporary);
  if (!file.valid()) {
    return glib::kWERR;
  }
  if (!archive->SetPos(data_start)) {
    TargetFolder::Remove(folder.get(), temporary);
    return glib::kBADD;
  }
  // The steps below run in order: the time is set after the last write, which would change it, and
  // the close is checked before the rename, so a late write error leaves the old file in place.
  glib::ERetcode result = Decode(archive, entry, file.get(), data_length);
  if (result.ok()) {
    const time_t when = DosTime(entry.dos_date, entry.dos_time);
    const timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    if (::futimens(file.get(), times) != 0 ||
        ::fchmod(file.get(), IsReadOnly(entry) ? 0400 : 0600) != 0 ||
        ::close(file.Release()) != 0 ||
        !TargetFolder::Replace(folder.get(), temporary, entry.path.components.back())) {
      result = glib::kWERR;
    }
  }
  if (!result.ok()) {
    file.Reset();
    TargetFolder::Remove(folder.get(), temporary);
  }
  return result;
}

// Expects the archive at the entry's first data byte, which is the encryption header when there is
// one; data_length excludes that header.
glib::ERetcode Zip::Decode(VStream* archive, const ZipList& entry, int fd, uint64_t data_length) {
  std::unique_ptr<PkwareKeys> keys;
  if (entry.IsEncrypted()) {
    keys = std::make_unique<PkwareKeys>(password_);
    // Decrypting the header also advances the keys, and the data reader below continues with the
    // same object, so the header must be read first.
    EntryReader header(archive, kEncryptionHeaderSize, keys.get());
    uint8_t check[kEncryptionHeaderSize];
    if (header.Read(check, 1, sizeof check) != sizeof check) {
      return glib::kBADD;
    }
    // With a data descriptor the check byte is the high byte of the DOS time, since the CRC
    // was not known when the header was written.
    const auto expected =
        static_cast<uint8_t>((entry.flags & 0x08) != 0 ? entry.dos_time >> 8 : entry.crc32 >> 24);
    // One byte is a weak check: about one wrong password in 256 gets past it and is left to the
    // decoder or the CRC to catch.
    if (check[kEncryptionHeaderSize - 1] != expected) {
      return glib::kWRPS;
    }
  }
  EntryReader in(archive, data_length, keys.get());
  EntryWriter out(fd, entry.uncompressed_size);
  TSL_RETURN_IF_ERROR(ExtractMethod::For(entry.method)->Run(&in, &out));
  // The writer's limit stops output that is too long; this also catches output that ends early.
  if (out.written() != entry.uncompressed_size || out.crc32() != entry.crc32) {
    return glib::kBADD;
  }
  written_ += out.written();
  return glib::kRCOK;
}

}  // namespace Zlib
