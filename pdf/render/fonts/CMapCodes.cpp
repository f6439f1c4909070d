// The encoding part of a CMap: codespace ranges that split a string into codes of one to
// four bytes, and the CID and notdef mappings that give each code its CID.
#include <algorithm>
#include <cstring>

#include "pdf/core/runtime/PdfError.h"
#include "pdf/render/fonts/CMap.h"

namespace pdf {
namespace {

bool Before(const SCodeRange& a, const SCodeRange& b) {
  return a.bytes != b.bytes ? a.bytes < b.bytes : a.low < b.low;
}

// Byte k (0 the first) of a code of `length` bytes.
uint32_t ByteOf(uint32_t code, int length, int k) {
  return (code >> (8 * (length - 1 - k))) & 0xFF;
}

bool MatchesBytewise(const SCodeRange& r, uint32_t code, int length) {
  if (r.bytes != length)
    return false;
  for (int k = 0; k < length; ++k) {
    const uint32_t b = ByteOf(code, length, k);
    if (b < ByteOf(r.low, length, k) || b > ByteOf(r.high, length, k))
      return false;
  }
  return true;
}

// A range token: its value and byte length; false for a code no string can hold.
bool ReadCode(const SCMapToken& t, uint32_t* value, int* bytes) {
  if (t.Kind() != 2 || !t.IsHex())
    return false;  // a damaged entry maps nothing
  int digits = 0;
  const int64_t v = t.GetHexAsDec(&digits);
  if (digits == 0 || digits > 2 * kMaxCodeBytes || v < 0)
    return false;
  *value = static_cast<uint32_t>(v);
  *bytes = (digits + 1) / 2;
  return true;
}

}  // namespace

bool TCMap::Keep(std::vector<SCodeRange>* into, const SCodeRange& range) {
  if (range.low > range.high || range.bytes < 1 || range.bytes > kMaxCodeBytes ||
      kept_ >= kMaxCMapRanges)
    return false;
  ++kept_;
  into->push_back(range);
  return true;
}

void TCMap::FParseCodespace() {
  for (;;) {
    const SCMapToken low = NeedToken();
    if (low.Is("endcodespacerange"))
      return;
    const SCMapToken high = NeedToken();
    SCodeRange r;
    int high_bytes = 0;
    if (ReadCode(low, &r.low, &r.bytes) && ReadCode(high, &r.high, &high_bytes) &&
        high_bytes == r.bytes)
      Keep(&codespace_, r);
  }
}

void TCMap::FParseCIDSection(std::vector<SCodeRange>* into, bool ranges, const char* end) {
  for (;;) {
    const SCMapToken low = NeedToken();
    if (low.Is(end))
      return;
    SCodeRange r;
    bool usable = ReadCode(low, &r.low, &r.bytes);
    r.high = r.low;
    if (ranges) {
      int high_bytes = 0;
      usable = ReadCode(NeedToken(), &r.high, &high_bytes) && usable && high_bytes == r.bytes;
    }
    const SCMapToken cid_token = NeedToken();
    const int64_t cid = cid_token.Kind() == 1 ? cid_token.GetInt() : -1;
    // CIDs are 16-bit values: a range that starts beyond them maps nothing, and so does a
    // damaged entry.
    if (usable && cid >= 0 && cid <= 0xFFFF) {
      r.cid = static_cast<uint32_t>(cid);
      Keep(into, r);
    }
  }
}

void TCMap::Finish() {
  std::stable_sort(cids_.begin(), cids_.end(), Before);
  std::stable_sort(notdefs_.begin(), notdefs_.end(), Before);
}

void TCMap::AddCodespace(const SCodeRange& range) {
  Keep(&codespace_, range);
}

void TCMap::AddCIDRange(const SCodeRange& range) {
  if (Keep(&cids_, range))
    Finish();
}

void TCMap::SetBase(std::shared_ptr<const TCMap> base) {
  if (base == nullptr)
    return;
  // The base's codespace splits this map's strings too.
  for (const SCodeRange& r : base->codespace_)
    Keep(&codespace_, r);
  if (base->wmode_ != 0)
    wmode_ = base->wmode_;
  base_ = std::move(base);
}

bool TCMap::HasCodespace() const {
  return !codespace_.empty();
}

bool TCMap::InCodespace(uint32_t code, int length) const {
  for (const SCodeRange& r : codespace_)
    if (MatchesBytewise(r, code, length))
      return true;
  return false;
}

int TCMap::NextCode(const uint8_t* bytes, size_t left, uint32_t* code, bool* valid) const {
  const int most = static_cast<int>(std::min<size_t>(left, kMaxCodeBytes));
  *valid = false;
  *code = 0;
  if (most == 0)
    return 0;
  if (codespace_.empty()) {
    // A map without codespace ranges reads two-byte codes, as the Identity maps do.
    const int n = std::min(most, 2);
    for (int k = 0; k < n; ++k)
      *code = *code << 8 | bytes[k];
    *valid = n == 2;
    return n;
  }
  uint32_t value = 0;
  for (int n = 1; n <= most; ++n) {
    value = value << 8 | bytes[n - 1];
    if (InCodespace(value, n)) {
      *code = value;
      *valid = true;
      return n;
    }
  }
  // No range holds the code: it takes the length of the shortest range its first byte
  // matches, else of the shortest range.
  int length = kMaxCodeBytes + 1, shortest = kMaxCodeBytes + 1;
  for (const SCodeRange& r : codespace_) {
    shortest = std::min(shortest, r.bytes);
    const uint32_t first = bytes[0];
    if (first >= ByteOf(r.low, r.bytes, 0) && first <= ByteOf(r.high, r.bytes, 0))
      length = std::min(length, r.bytes);
  }
  if (length > kMaxCodeBytes)
    length = shortest;
  length = std::min(length, most);
  for (int k = 0; k < length; ++k)
    *code = *code << 8 | bytes[k];
  return length;
}

const SCodeRange* TCMap::Find(const std::vector<SCodeRange>& ranges,
                              uint32_t code,
                              int length) const {
  SCodeRange key;
  key.bytes = length;
  key.low = code;
  auto it = std::upper_bound(ranges.begin(), ranges.end(), key, Before);
  // Ranges do not overlap in well-formed maps; a few ranges back still find a code that a
  // wide range before a narrow one holds.
  for (int back = 0; back < 8 && it != ranges.begin(); ++back) {
    --it;
    if (it->bytes != length)
      break;
    if (code >= it->low && code <= it->high)
      return &*it;
  }
  return nullptr;
}

uint32_t TCMap::LookupCID(uint32_t code, int length) const {
  for (const TCMap* m = this; m != nullptr; m = m->base_.get()) {
    if (const SCodeRange* r = Find(m->cids_, code, length)) {
      const uint64_t cid = uint64_t(r->cid) + (code - r->low);
      return cid <= 0xFFFF ? static_cast<uint32_t>(cid) : 0;
    }
  }
  // A notdef mapping gives one CID to its whole range.
  for (const TCMap* m = this; m != nullptr; m = m->base_.get())
    if (const SCodeRange* r = Find(m->notdefs_, code, length))
      return r->cid;
  return 0;
}

}  // namespace pdf
