// The spool file of an EMF job: a magic, then records of (type, length, payload): the
// document's DOC_INFO, device modes (each applying to the pages after it) and EMF pages.
// The reader checks every length against the bytes it has.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace spooler {

inline constexpr char kSpoolMagic[8] = {'T', 'S', 'L', 'S', 'P', 'L', '0', '1'};
enum SpoolRecord : uint32_t { kRecordDocInfo = 1, kRecordDevMode = 2, kRecordPage = 3 };
inline constexpr uint32_t kMaxSpoolPages = 100000;

struct SpoolPage {
  std::string_view emf;  // inside the bytes ParseSpoolFile read

  int devmode = -1;  // index into SpoolDocument::devmodes; -1 for the printer's own
};

struct SpoolDocument {
  std::u16string name;
  std::u16string datatype;
  std::vector<std::vector<uint8_t>> devmodes;
  std::vector<SpoolPage> pages;
};

// Writing: the header and one record at a time.
std::string SpoolHeader();
std::string SpoolDocInfoRecord(const std::u16string& name, const std::u16string& datatype);
std::string SpoolDevModeRecord(const void* devmode, size_t size);
std::string SpoolPageRecord(const std::string& emf);
// The type and length that begin a page record, for writing the EMF bytes after them.
std::string SpoolPageRecordHeader(size_t emf_size);

// Reads a whole spool file; the pages point into `data`, which must outlive the document.
// ERROR_INVALID_DATA for anything malformed: a bad magic, a record running past the end, a device
// mode whose own sizes disagree with its record, a page that is not an EMF, or more than
// kMaxSpoolPages pages.
DWORD ParseSpoolFile(const uint8_t* data, size_t size, SpoolDocument* document);

}  // namespace spooler
