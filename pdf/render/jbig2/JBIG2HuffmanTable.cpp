#include "pdf/render/jbig2/JBIG2HuffmanTable.h"

#include <algorithm>

namespace pdf {

bool JBIG2BitReader::ReadBit(uint32_t* v) {
  if (pos_ >= length_) {
    failed_ = true;
    return false;
  }
  *v = (data_[pos_] >> (7 - bit_)) & 1;
  if (++bit_ == 8) {
    bit_ = 0;
    ++pos_;
  }
  return true;
}

bool JBIG2BitReader::ReadBits(int n, uint32_t* v) {
  uint32_t out = 0;
  for (int i = 0; i < n; ++i) {
    uint32_t b;
    if (!ReadBit(&b))
      return false;
    out = out << 1 | b;
  }
  *v = out;
  return true;
}

bool JBIG2BitReader::Skip(size_t n) {
  Align();
  if (n > left()) {
    failed_ = true;
    pos_ = length_;
    return false;
  }
  pos_ += n;
  return true;
}

bool JBIG2HuffmanTable::Build(std::vector<SJbig2HuffLine> lines) {
  lines_ = std::move(lines);
  has_oob_ = false;
  max_length_ = 0;
  std::fill(std::begin(count_), std::end(count_), 0u);
  for (const SJbig2HuffLine& l : lines_) {
    if (l.preflen > 32 || l.rangelen > 32)
      return false;
    ++count_[l.preflen];
    max_length_ = std::max(max_length_, int(l.preflen));
    has_oob_ = has_oob_ || l.kind == kJbig2Oob;
  }
  // Canonical assignment: each length's first code follows the codes of the length before.
  count_[0] = 0;
  first_[0] = 0;
  uint32_t at = 0;
  for (int len = 1; len <= 32; ++len) {
    first_[len] = (first_[len - 1] + count_[len - 1]) << 1;
    start_[len] = at;
    at += count_[len];
  }
  order_.assign(at, 0);
  uint32_t fill[33] = {};
  for (uint32_t i = 0; i < lines_.size(); ++i) {
    const int len = lines_[i].preflen;
    if (len != 0)
      order_[start_[len] + fill[len]++] = i;
  }
  return true;
}

int JBIG2HuffmanTable::Decode(JBIG2BitReader* r, int32_t* value) const {
  uint64_t code = 0;
  for (int len = 1; len <= max_length_; ++len) {
    uint32_t b;
    if (!r->ReadBit(&b))
      return kJbig2HuffFail;
    code = code << 1 | b;
    if (count_[len] == 0 || code < first_[len] || code - first_[len] >= count_[len])
      continue;
    const SJbig2HuffLine& l = lines_[order_[start_[len] + uint32_t(code - first_[len])]];
    if (l.kind == kJbig2Oob)
      return kJbig2HuffOob;
    uint32_t offset = 0;
    if (!r->ReadBits(l.rangelen, &offset))
      return kJbig2HuffFail;
    const int64_t v =
        l.kind == kJbig2Lower ? int64_t(l.rangelow) - offset : int64_t(l.rangelow) + offset;
    if (v < INT32_MIN || v > INT32_MAX)
      return kJbig2HuffFail;
    *value = int32_t(v);
    return kJbig2HuffValue;
  }
  return kJbig2HuffFail;  // no line has this code
}

namespace {

// The standard tables as rows of prefix length, range length and range low, then the kind.
struct SRow {
  uint8_t preflen, rangelen;
  int32_t rangelow;
  uint8_t kind;
};
constexpr uint8_t L = kJbig2Line, LO = kJbig2Lower, UP = kJbig2Upper, OOB = kJbig2Oob;

const SRow kB1[] = {{1, 4, 0, L}, {2, 8, 16, L}, {3, 16, 272, L}, {3, 32, 65808, UP}};
const SRow kB2[] = {{1, 0, 0, L},  {2, 0, 1, L},    {3, 0, 2, L},  {4, 3, 3, L},
                    {5, 6, 11, L}, {6, 32, 75, UP}, {6, 0, 0, OOB}};
const SRow kB3[] = {{8, 8, -256, L},   {1, 0, 0, L},    {2, 0, 1, L},
                    {3, 0, 2, L},      {4, 3, 3, L},    {5, 6, 11, L},
                    {8, 32, -257, LO}, {7, 32, 75, UP}, {6, 0, 0, OOB}};
const SRow kB4[] = {{1, 0, 1, L}, {2, 0, 2, L},  {3, 0, 3, L},
                    {4, 3, 4, L}, {5, 6, 12, L}, {5, 32, 76, UP}};
const SRow kB5[] = {{7, 8, -255, L}, {1, 0, 1, L},  {2, 0, 2, L},      {3, 0, 3, L},
                    {4, 3, 4, L},    {5, 6, 12, L}, {7, 32, -256, LO}, {6, 32, 76, UP}};
const SRow kB6[] = {{5, 10, -2048, L},  {4, 9, -1024, L}, {4, 8, -512, L}, {4, 7, -256, L},
                    {5, 6, -128, L},    {5, 5, -64, L},   {4, 5, -32, L},  {2, 7, 0, L},
                    {3, 7, 128, L},     {3, 8, 256, L},   {4, 9, 512, L},  {4, 10, 1024, L},
                    {6, 32, -2049, LO}, {6, 32, 2048, UP}};
const SRow kB7[] = {{4, 9, -1024, L}, {3, 8, -512, L},    {4, 7, -256, L},  {5, 6, -128, L},
                    {5, 5, -64, L},   {4, 5, -32, L},     {4, 5, 0, L},     {5, 5, 32, L},
                    {5, 6, 64, L},    {4, 7, 128, L},     {3, 8, 256, L},   {3, 9, 512, L},
                    {3, 10, 1024, L}, {5, 32, -1025, LO}, {5, 32, 2048, UP}};
const SRow kB8[] = {{8, 3, -15, L}, {9, 1, -7, L},   {8, 1, -5, L},    {9, 0, -3, L},
                    {7, 0, -2, L},  {4, 0, -1, L},   {2, 1, 0, L},     {5, 0, 2, L},
                    {6, 0, 3, L},   {3, 4, 4, L},    {6, 1, 20, L},    {4, 4, 22, L},
                    {4, 5, 38, L},  {5, 6, 70, L},   {5, 7, 134, L},   {6, 7, 262, L},
                    {7, 8, 390, L}, {6, 10, 646, L}, {9, 32, -16, LO}, {9, 32, 1670, UP},
                    {2, 0, 0, OOB}};
const SRow kB9[] = {{8, 4, -31, L},    {9, 2, -15, L}, {8, 2, -11, L},   {9, 1, -7, L},
                    {7, 1, -5, L},     {4, 1, -3, L},  {3, 1, -1, L},    {3, 1, 1, L},
                    {5, 1, 3, L},      {6, 1, 5, L},   {3, 5, 7, L},     {6, 2, 39, L},
                    {4, 5, 43, L},     {4, 6, 75, L},  {5, 7, 139, L},   {5, 8, 267, L},
                    {6, 8, 523, L},    {7, 9, 779, L}, {6, 11, 1291, L}, {9, 32, -32, LO},
                    {9, 32, 3339, UP}, {2, 0, 0, OOB}};
const SRow kB10[] = {{7, 4, -21, L},   {8, 0, -5, L},    {7, 0, -4, L},    {5, 0, -3, L},
                     {2, 2, -2, L},    {5, 0, 2, L},     {6, 0, 3, L},     {7, 0, 4, L},
                     {8, 0, 5, L},     {2, 6, 6, L},     {5, 5, 70, L},    {6, 5, 102, L},
                     {6, 6, 134, L},   {6, 7, 198, L},   {6, 8, 326, L},   {6, 9, 582, L},
                     {6, 10, 1094, L}, {7, 11, 2118, L}, {8, 32, -22, LO}, {8, 32, 4166, UP},
                     {2, 0, 0, OOB}};
const SRow kB11[] = {{1, 0, 1, L},  {2, 1, 2, L},  {4, 0, 4, L},    {4, 1, 5, L},  {5, 1, 7, L},
                     {5, 2, 9, L},  {6, 2, 13, L}, {7, 2, 17, L},   {7, 3, 21, L}, {7, 4, 29, L},
                     {7, 5, 45, L}, {7, 6, 77, L}, {7, 32, 141, UP}};
const SRow kB12[] = {{1, 0, 1, L},  {2, 0, 2, L},  {3, 1, 3, L},   {5, 0, 5, L},  {5, 1, 6, L},
                     {6, 1, 8, L},  {7, 0, 10, L}, {7, 1, 11, L},  {7, 2, 13, L}, {7, 3, 17, L},
                     {7, 4, 25, L}, {8, 5, 41, L}, {8, 32, 73, UP}};
const SRow kB13[] = {{1, 0, 1, L},  {3, 0, 2, L},  {4, 0, 3, L},    {5, 0, 4, L},  {4, 1, 5, L},
                     {3, 3, 7, L},  {6, 1, 15, L}, {6, 2, 17, L},   {6, 3, 21, L}, {6, 4, 29, L},
                     {6, 5, 45, L}, {7, 6, 77, L}, {7, 32, 141, UP}};
const SRow kB14[] = {{3, 0, -2, L}, {3, 0, -1, L}, {1, 0, 0, L}, {3, 0, 1, L}, {3, 0, 2, L}};
const SRow kB15[] = {{7, 4, -24, L}, {6, 2, -8, L},    {5, 1, -4, L},  {4, 0, -2, L}, {3, 0, -1, L},
                     {1, 0, 0, L},   {3, 0, 1, L},     {4, 0, 2, L},   {5, 1, 3, L},  {6, 2, 5, L},
                     {7, 4, 9, L},   {7, 32, -25, LO}, {7, 32, 25, UP}};

struct STableRef {
  const SRow* rows;
  size_t count;
};
const STableRef kTables[15] = {
    {kB1, std::size(kB1)},   {kB2, std::size(kB2)},   {kB3, std::size(kB3)},
    {kB4, std::size(kB4)},   {kB5, std::size(kB5)},   {kB6, std::size(kB6)},
    {kB7, std::size(kB7)},   {kB8, std::size(kB8)},   {kB9, std::size(kB9)},
    {kB10, std::size(kB10)}, {kB11, std::size(kB11)}, {kB12, std::size(kB12)},
    {kB13, std::size(kB13)}, {kB14, std::size(kB14)}, {kB15, std::size(kB15)}};

struct SStandardTables {
  JBIG2HuffmanTable t[15];
  SStandardTables() {
    for (int i = 0; i < 15; ++i)
      t[i].Build(Jbig2StandardLines(i + 1));
  }
};

}  // namespace

std::vector<SJbig2HuffLine> Jbig2StandardLines(int n) {
  std::vector<SJbig2HuffLine> lines;
  if (n < 1 || n > 15)
    return lines;
  const STableRef& t = kTables[n - 1];
  for (size_t i = 0; i < t.count; ++i) {
    SJbig2HuffLine l;
    l.preflen = t.rows[i].preflen;
    l.rangelen = t.rows[i].rangelen;
    l.rangelow = t.rows[i].rangelow;
    l.kind = t.rows[i].kind;
    lines.push_back(l);
  }
  return lines;
}

const JBIG2HuffmanTable& Jbig2StandardTable(int n) {
  static const SStandardTables tables;
  return tables.t[std::clamp(n, 1, 15) - 1];
}

std::unique_ptr<JBIG2CodeTable> DecodeCodeTable(uint32_t number,
                                                const uint8_t* data,
                                                size_t length) {
  JBIG2Reader head(data, length);
  uint32_t flags;
  int32_t low, high;
  if (!head.ReadU8(&flags) || !head.ReadS32(&low) || !head.ReadS32(&high) || low > high)
    return nullptr;
  const bool oob = flags & 1;
  const int prefix_size = int((flags >> 1) & 7) + 1;
  const int range_size = int((flags >> 4) & 7) + 1;
  JBIG2BitReader r(head.here(), head.left());
  std::vector<SJbig2HuffLine> lines;
  // Every line takes prefix_size + range_size bits: the data bounds the count.
  const uint64_t most = uint64_t(head.left()) * 8 / uint64_t(prefix_size + range_size);
  int64_t cur = low;
  while (cur < high) {
    if (lines.size() >= most)
      return nullptr;
    uint32_t preflen, rangelen;
    if (!r.ReadBits(prefix_size, &preflen) || !r.ReadBits(range_size, &rangelen) || preflen > 32 ||
        rangelen > 32)
      return nullptr;
    SJbig2HuffLine l;
    l.rangelow = int32_t(cur);
    l.preflen = uint8_t(preflen);
    l.rangelen = uint8_t(rangelen);
    lines.push_back(l);
    cur += int64_t(1) << rangelen;
  }
  uint32_t preflen;
  // The lower range: values below the lowest, counted down from one under it.
  if (!r.ReadBits(prefix_size, &preflen) || preflen > 32)
    return nullptr;
  SJbig2HuffLine lower;
  lower.rangelow = int32_t(int64_t(low) - 1 < INT32_MIN ? INT32_MIN : int64_t(low) - 1);
  lower.preflen = uint8_t(preflen);
  lower.rangelen = 32;
  lower.kind = kJbig2Lower;
  lines.push_back(lower);
  if (!r.ReadBits(prefix_size, &preflen) || preflen > 32)
    return nullptr;
  SJbig2HuffLine upper;
  upper.rangelow = high;
  upper.preflen = uint8_t(preflen);
  upper.rangelen = 32;
  upper.kind = kJbig2Upper;
  lines.push_back(upper);
  if (oob) {
    if (!r.ReadBits(prefix_size, &preflen) || preflen > 32)
      return nullptr;
    SJbig2HuffLine o;
    o.preflen = uint8_t(preflen);
    o.kind = kJbig2Oob;
    lines.push_back(o);
  }
  auto table = std::make_unique<JBIG2CodeTable>(number);
  if (!table->table.Build(std::move(lines)))
    return nullptr;
  return table;
}

}  // namespace pdf
