#include "portmon/XcvInput.h"

#include <cstring>

#include "portmon/Caller.h"

namespace {

// Offsets in the public DEVMODEW: 32 UTF-16 device-name characters, two version words, then
// dmSize and dmDriverExtra.
constexpr size_t kDmSizeOffset = 68;
constexpr size_t kDmDriverExtraOffset = 70;
constexpr size_t kDmMinimum = 72;
// Printer names are at most 220 characters in the spooler; a longer name cannot name one.
constexpr size_t kMaxPrinterChars = 260;

// Reads a zero-terminated UTF-16 name starting at `offset`; *end receives the offset after its
// terminator. False when no terminator lies inside the input or the name is empty or too long.
bool ReadName(const uint8_t* in, size_t size, size_t offset, std::u16string* name, size_t* end) {
  name->clear();
  if (!in)
    return false;
  for (size_t pos = offset; pos + 2 <= size; pos += 2) {
    char16_t c;
    std::memcpy(&c, in + pos, 2);
    if (c == u'\0') {
      *end = pos + 2;
      return !name->empty();
    }
    if (name->size() >= kMaxPrinterChars)
      return false;
    name->push_back(c);
  }
  return false;
}

uint16_t Word(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

}  // namespace

bool ParseAddPrinterInput(const uint8_t* in, size_t size, uint32_t* share, std::u16string* name) {
  size_t end = 0;
  if (!in || size < 4)
    return false;
  std::memcpy(share, in, 4);
  return ReadName(in, size, 4, name, &end);
}

bool ParsePrinterNameInput(const uint8_t* in, size_t size, std::u16string* name) {
  size_t end = 0;
  return ReadName(in, size, 0, name, &end);
}

bool ParseDevModeInput(const uint8_t* in,
                       size_t size,
                       std::u16string* name,
                       const uint8_t** devmode,
                       size_t* devmode_size) {
  size_t end = 0;
  if (!ReadName(in, size, 0, name, &end))
    return false;
  size_t rest = size - end;
  if (rest < kDmMinimum)
    return false;
  const uint8_t* dm = in + end;
  size_t needed = static_cast<size_t>(Word(dm + kDmSizeOffset)) + Word(dm + kDmDriverExtraOffset);
  if (Word(dm + kDmSizeOffset) < kDmMinimum || needed > rest)
    return false;
  *devmode = dm;
  *devmode_size = needed;
  return true;
}

bool ParseJobContextInput(const uint8_t* in,
                          size_t size,
                          size_t record_size,
                          JobContextInput* input) {
  size_t end = 0;
  if (!ReadName(in, size, 0, &input->printer, &end) || size - end < 4)
    return false;
  std::memcpy(&input->job_id, in + end, 4);
  end += 4;
  input->context = size - end >= record_size ? in + end : nullptr;
  return true;
}

bool MakeUniquePrinterName(const std::u16string& name,
                           const std::vector<std::u16string>& existing,
                           size_t max_chars,
                           std::u16string* out) {
  auto taken = [&](const std::u16string& candidate) {
    for (const std::u16string& other : existing)
      if (SameName(other, candidate))
        return true;
    return false;
  };
  // At most existing.size() names are taken, so one of the first existing.size() + 1
  // candidates is free.
  std::u16string candidate = name;
  for (size_t n = 1; taken(candidate) && n <= existing.size(); ++n) {
    candidate = name + u"(";
    for (char c : std::to_string(n))
      candidate.push_back(static_cast<char16_t>(c));
    candidate += u")";
  }
  if (candidate.size() + 1 > max_chars)
    return false;
  *out = candidate;
  return true;
}
