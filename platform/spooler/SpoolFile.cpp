/*
 * Builds the records of an EMF job's spool file and parses a whole file back into a SpoolDocument.
 * The writers return byte strings for the caller to put after SpoolHeader, while ParseSpoolFile
 * walks the records in order and stops at the first that breaks a rule. Both sides share the
 * little-endian layout of the small helpers at the top, so a change to one of those needs its
 * counterpart changed too. The device-mode size check declared in Protocol.h is also defined here.
 */
#include "platform/spooler/SpoolFile.h"

#include <cstring>

#include "platform/spooler/Protocol.h"
#include "platform/win/Status.h"

namespace spooler {

namespace {

// Low byte first, whatever the host's order: 0x0102 is written as 02 01 00 00.
void Put32(std::string* out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out->push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

uint32_t Get32(const uint8_t* p) {
  // The top byte is widened to unsigned first, because as a promoted int its shift could reach the
  // sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

std::string Record(uint32_t type, const std::string& payload) {
  std::string out;
  Put32(&out, type);
  // The length covers the payload alone, not these eight bytes of type and length.
  Put32(&out, static_cast<uint32_t>(payload.size()));
  out += payload;
  return out;
}

void PutText(std::string* out, const std::u16string& text) {
  // Counts UTF-16 units, not bytes: "AB" gives 02 00 00 00 41 00 42 00.
  Put32(out, static_cast<uint32_t>(text.size()));
  for (char16_t c : text) {
    out->push_back(static_cast<char>(c & 0xFF));
    out->push_back(static_cast<char>(c >> 8));
  }
}

bool GetText(const uint8_t* p, size_t size, size_t* pos, std::u16string* text) {
  // Needs *pos <= size, or the unsigned subtraction would wrap.
  if (size - *pos < 4)
    return false;
  uint32_t units = Get32(p + *pos);
  *pos += 4;
  // Halving what is left avoids doubling an unchecked count: with 7 bytes left, 3 units fit and 4
  // fail.
  if (units > kMaxText || (size - *pos) / 2 < units)
    return false;
  text->clear();
  for (size_t i = 0; i < units; ++i)
    text->push_back(static_cast<char16_t>(p[*pos + 2 * i] | (p[*pos + 2 * i + 1] << 8)));
  *pos += 2 * static_cast<size_t>(units);
  return true;
}

}  // namespace

size_t DevModeTotalSize(const void* devmode, size_t available) {
  if (devmode == nullptr || available < kDevModeSizeOffset + 4)
    return 0;
  const uint8_t* p = static_cast<const uint8_t*>(devmode);
  size_t size = p[kDevModeSizeOffset] | (p[kDevModeSizeOffset + 1] << 8);
  size_t extra = p[kDevModeSizeOffset + 2] | (p[kDevModeSizeOffset + 3] << 8);
  if (size < kDevModeSizeOffset + 4)
    return 0;
  // With DC 00 10 00 at offset 68 the result is 220 + 16 = 236.
  return size + extra;
}

std::string SpoolHeader() {
  // The explicit length is needed because kSpoolMagic has no terminating zero.
  return std::string(kSpoolMagic, sizeof(kSpoolMagic));
}

std::string SpoolDocInfoRecord(const std::u16string& name, const std::u16string& datatype) {
  std::string payload;
  PutText(&payload, name);
  PutText(&payload, datatype);
  return Record(kRecordDocInfo, payload);
}

std::string SpoolDevModeRecord(const void* devmode, size_t size) {
  return Record(kRecordDevMode, std::string(static_cast<const char*>(devmode), size));
}

std::string SpoolPageRecord(const std::string& emf) {
  return Record(kRecordPage, emf);
}

// The caller must follow this with exactly emf_size bytes, or the reader will look for the next
// record in the wrong place.
std::string SpoolPageRecordHeader(size_t emf_size) {
  std::string out;
  Put32(&out, kRecordPage);
  Put32(&out, static_cast<uint32_t>(emf_size));
  return out;
}

DWORD ParseSpoolFile(const uint8_t* data, size_t size, SpoolDocument* document) {
  *document = SpoolDocument();
  if (data == nullptr || size < sizeof(kSpoolMagic) ||
      std::memcmp(data, kSpoolMagic, sizeof(kSpoolMagic)) != 0)
    return ERROR_INVALID_DATA;
  size_t pos = sizeof(kSpoolMagic);
  bool have_doc_info = false;
  while (pos < size) {
    if (size - pos < 8)
      return ERROR_INVALID_DATA;
    uint32_t type = Get32(data + pos);
    uint32_t length = Get32(data + pos + 4);
    pos += 8;
    // Compared with the remainder, so a huge length cannot overflow a sum with pos.
    if (length > size - pos)
      return ERROR_INVALID_DATA;
    const uint8_t* payload = data + pos;
    switch (type) {
      case kRecordDocInfo: {
        size_t p = 0;
        // A second record of this type is refused, as are bytes left over after the two texts.
        if (have_doc_info || !GetText(payload, length, &p, &document->name) ||
            !GetText(payload, length, &p, &document->datatype) || p != length)
          return ERROR_INVALID_DATA;
        have_doc_info = true;
        break;
      }
      case kRecordDevMode:
        if (length > kMaxDevMode || DevModeTotalSize(payload, length) != length ||
            document->devmodes.size() >= kMaxSpoolPages)
          return ERROR_INVALID_DATA;
        document->devmodes.emplace_back(payload, payload + length);
        break;
      case kRecordPage: {
        // An EMF header: type 1 and the " EMF" signature at offset 40.
        if (length < 88 || Get32(payload) != 1 || Get32(payload + 40) != 0x464D4520 ||
            document->pages.size() >= kMaxSpoolPages)
          return ERROR_INVALID_DATA;
        SpoolPage page;
        page.emf = std::string_view(reinterpret_cast<const char*>(payload), length);
        // The latest device mode so far: -1 before any, 1 after two.
        page.devmode = static_cast<int>(document->devmodes.size()) - 1;
        document->pages.push_back(page);
        break;
      }
      default:
        return ERROR_INVALID_DATA;
    }
    pos += length;
  }
  // The document record may stand anywhere but must exist; a file without pages is accepted.
  return have_doc_info ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

}  // namespace spooler
