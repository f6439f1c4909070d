// Maker records: Leaf packets, Nikon, Minolta, Olympus and Panasonic balance and black.
#include "imaging/tiff/camera/MakerBalance.h"

#include <cmath>
#include <cstring>

#include "imaging/base/IFDItem.h"
#include "imaging/base/VStream.h"
#include "imaging/tiff/camera/CameraColor.h"

namespace glib::Libtiff {
namespace {

// Reads white balance multipliers out of camera maker records, and with them black levels for
// Olympus and a filter pattern for Leaf. The byte helpers decode words in either byte order, and
// ItemBytes checks that an item is long enough before raw offsets into it are used. New values are
// tested as positive before they replace the caller's multipliers, so a record that fails the test
// leaves them as they were. Most makers then pass the result through NormalizeMultipliers.
uint32_t Word32(const uint8_t* b, bool big) {
  return big ? uint32_t{b[0]} << 24 | uint32_t{b[1]} << 16 | uint32_t{b[2]} << 8 | b[3]
             : uint32_t{b[3]} << 24 | uint32_t{b[2]} << 16 | uint32_t{b[1]} << 8 | b[0];
}

uint16_t Word16(const uint8_t* b, bool big) {
  return static_cast<uint16_t>(big ? b[0] << 8 | b[1] : b[1] << 8 | b[0]);
}

bool ReadAt(VStream* s, uint64_t position, void* out, size_t n) {
  return s->SetPos(position) && s->Read(out, 1, n) == n;
}

// A decimal number at the start of `text` (leading blanks and a sign allowed); `used` gets the
// bytes up to the end of its digits. False without digits.
bool ParseDecimal(const char* text, size_t size, long* value, size_t* used) {
  size_t i = 0;
  while (i < size && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
    ++i;
  bool negative = false;
  if (i < size && (text[i] == '-' || text[i] == '+'))
    negative = text[i++] == '-';
  const size_t digits = i;
  long v = 0;
  for (; i < size && text[i] >= '0' && text[i] <= '9'; ++i) {
    // Further digits are still consumed, so used covers the whole number, but they no longer
    // change v. It stays below 1000000000 and fits a 32-bit long.
    if (v < 100000000)  // more digits than any real value: keep the number bounded
      v = v * 10 + (text[i] - '0');
  }
  if (i == digits)
    return false;
  *value = negative ? -v : v;
  *used = i;
  return true;
}

// Reads up to 32 text bytes at `at` (inside the packet) and parses `count` numbers in turn.
int ReadNumbers(VStream* s, uint64_t at, uint64_t end, long* out, int count) {
  // Each number is parsed from a fresh window that starts where the last one ended: in "1 20 3"
  // the steps are 1, 3 and 2 bytes. The result may be less than count, so callers compare it with
  // the number they need.
  int found = 0;
  for (; found < count && at < end; ++found) {
    char text[33] = {};
    const size_t n = static_cast<size_t>(end - at < 32 ? end - at : 32);
    if (!ReadAt(s, at, text, n))
      break;
    size_t used = 0;
    if (!ParseDecimal(text, n, &out[found], &used))
      break;
    at += used;
  }
  return found;
}

bool NameIs(const char name[41], const char* wanted) {
  return std::strcmp(name, wanted) == 0;
}

// Walks a run of packets, each an 8-byte mark, a 40-byte name, a 4-byte length and the data. The
// data of every packet is tried as a nested run, whatever its name; without the mark that call
// returns at once. Later packets overwrite what earlier ones set.
void WalkLeaf(VStream* s, uint64_t pos, uint64_t end, bool big, int depth, LeafPackets* out) {
  static constexpr uint32_t kOrientations[4] = {0x94949494, 0x61616161, 0x16161616, 0x49494949};
  for (;;) {
    uint8_t mark[8];
    // The test pos > end comes first because the unsigned subtraction would wrap. Comparing five
    // bytes includes the zero after the four letters.
    if (pos > end || end - pos < 8 || !ReadAt(s, pos, mark, 8) || std::memcmp(mark, "PKTS", 5) != 0)
      return;
    pos += 8;
    uint8_t head[44];
    if (end - pos < 44 || !ReadAt(s, pos, head, 44))
      return;
    // The extra byte keeps the name terminated when all 40 bytes are used.
    char name[41] = {};
    std::memcpy(name, head, 40);
    const uint64_t data = pos + 44;
    uint64_t length = Word32(head + 40, big);
    // A packet that claims more than its parent holds is kept to the parent's data.
    if (length > end - data)
      length = end - data;
    const uint64_t data_end = data + length;
    long v[4] = {};
    // More than one plane sets all bits of filters, and the rotation branch respects that value,
    // so the two packets may come in either order.
    if (NameIs(name, "CaptProf_number_of_planes")) {
      if (ReadNumbers(s, data, data_end, v, 1) == 1 && v[0] > 1)
        out->filters = 0xFFFFFFFFu;
    } else if (NameIs(name, "CaptProf_raw_data_rotation")) {
      // The angle selects a pattern in quarter turns: 180 gives index 2. The range test keeps the
      // index within 0 to 3.
      if (ReadNumbers(s, data, data_end, v, 1) == 1 && out->filters != 0xFFFFFFFFu && v[0] >= 0 &&
          v[0] < 360)
        out->filters = kOrientations[v[0] / 90];
    } else if (NameIs(name, "NeutObj_neutrals")) {
      // Neutrals of 0 or less give no multiplier (they would divide by zero).
      if (ReadNumbers(s, data, data_end, v, 4) == 4 && v[1] > 0 && v[2] > 0 && v[3] > 0) {
        // Neutrals become reciprocals, and the first number read is not used: 100, 50, 100 and 80
        // give 0.02, 0.01 and 0.0125, with green repeated in the fourth place.
        out->multipliers[0] = 1.0f / static_cast<float>(v[1]);
        out->multipliers[1] = 1.0f / static_cast<float>(v[2]);
        out->multipliers[2] = 1.0f / static_cast<float>(v[3]);
        out->multipliers[3] = 1.0f / static_cast<float>(v[2]);
        out->neutrals = true;
      }
    }
    if (depth + 1 < kLeafMaxDepth)
      WalkLeaf(s, data, data_end, big, depth + 1, out);
    // Moves on by at least the 52 header bytes, so the loop ends even when packets are empty.
    pos = data_end;
  }
}

// Bytes of an item's values, or null when it holds fewer than `need`.
const uint8_t* ItemBytes(const IFDItem* item, uint64_t need) {
  if (item == nullptr || item->values == nullptr)
    return nullptr;
  const uint64_t size = item->count * (item->element_size == 0 ? 1 : item->element_size);
  return size >= need ? item->values : nullptr;
}

// The finite test also rejects NaN and infinity, which a division by zero in a rational could
// bring.
bool Usable(float r, float g, float b) {
  return std::isfinite(r) && std::isfinite(g) && std::isfinite(b) && r > 0 && g > 0 && b > 0;
}

// Red and blue against greens of 1; false, leaving the multipliers, when they are not usable.
bool SetRedBlue(float r, float b, float multipliers[4]) {
  if (!Usable(r, 1, b))
    return false;
  multipliers[0] = r;
  multipliers[1] = 1;
  multipliers[2] = b;
  multipliers[3] = 1;
  return true;
}

}  // namespace

// Fields for which no packet is found keep the values the caller put in out.
void ParseLeafPackets(VStream* stream,
                      uint64_t start,
                      uint64_t end,
                      bool big_endian,
                      LeafPackets* out) {
  if (stream == nullptr || start >= end)
    return;
  WalkLeaf(stream, start, end, big_endian, 0, out);
}

// Sources are tried in order and a later usable one replaces an earlier one: the rational item
// first, then the binary block. For model 0xD1, a mode text that starts with AUTO or contains
// PRESET sets all multipliers to 1 and ends the search.
void NikonColorBalance(int32_t model,
                       const IFDItem* mode,
                       const IFDItem* rational,
                       const IFDItem* block,
                       bool big_endian,
                       float multipliers[4]) {
  if (model == 0xD1 && mode != nullptr && mode->type == 2) {
    const uint8_t* text = ItemBytes(mode, mode->count);
    const size_t n = text == nullptr ? 0 : static_cast<size_t>(mode->count);
    const bool automatic = n >= 4 && std::memcmp(text, "AUTO", 4) == 0;
    bool preset = false;
    for (size_t i = 0; i + 6 <= n && !preset; ++i)
      preset = std::memcmp(text + i, "PRESET", 6) == 0;
    if (automatic || preset) {
      for (int c = 0; c < 4; ++c)
        multipliers[c] = 1;
      return;
    }
  }
  if (rational != nullptr && (rational->type == 5 || rational->type == 10) &&
      rational->count >= 4) {
    float r = rational->GetReal(0);
    float b = rational->GetReal(1);
    if (model == 0xD1) {
      r *= 0.4857685f;
      b *= 0.807571f;
    }
    if (Usable(r, 1, b)) {
      multipliers[0] = r;
      multipliers[1] = 1;
      multipliers[2] = b;
      multipliers[3] = 0;
      NormalizeMultipliers(multipliers, 3);
    }
  }
  const uint8_t* data = ItemBytes(block, 4);
  if (data == nullptr)
    return;
  // Packs four digit characters into hex places, so the text "0102" becomes 0x102 and matches the
  // cases below.
  uint32_t version = 0;
  for (int i = 0; i < 4; ++i)
    version = version * 16 + static_cast<uint32_t>(data[i] - '0');
  // Where the four words stand and which multiplier each one is.
  int offset;
  int order[4];
  switch (version) {
    case 0x100:
      offset = 72;
      order[0] = 0, order[1] = 2, order[2] = 1, order[3] = 3;
      break;
    case 0x102:
      offset = 10;
      order[0] = 0, order[1] = 1, order[2] = 3, order[3] = 2;
      break;
    case 0x103:
      offset = 20;
      order[0] = 0, order[1] = 1, order[2] = 2, order[3] = 3;
      break;
    default:
      return;  // enciphered or unknown blocks keep the multipliers
  }
  // The first check covered only the version; four 16-bit words at the offset need 8 bytes more.
  data = ItemBytes(block, uint64_t(offset) + 8);
  if (data == nullptr)
    return;
  float m[4];
  // order maps the stored position to the multiplier: for version 0x102 the third word goes to
  // m[3] and the fourth to m[2].
  for (int i = 0; i < 4; ++i)
    m[order[i]] = Word16(data + offset + 2 * static_cast<size_t>(i), big_endian);
  if (!Usable(m[0], m[1], m[2]))
    return;
  std::memcpy(multipliers, m, sizeof(m));
  NormalizeMultipliers(multipliers, 3);
}

// Accepts only an item of type 7 with exactly 2560 values. The two big-endian words are in 1/256
// units, so 384 means 1.5 against a green of 1.
bool NikonCoolpixBalance(const IFDItem* item, float multipliers[4]) {
  if (item == nullptr || item->type != 7 || item->count != 2560)
    return false;
  const uint8_t* data = ItemBytes(item, 1252);
  if (data == nullptr)
    return false;
  const float r = Word16(data + 1248, true) / 256.0f;
  const float b = Word16(data + 1250, true) / 256.0f;
  return SetRedBlue(r, b, multipliers);
}

// Walks blocks of a 4-byte tag, a 4-byte length and data until the balance block turns up. The
// first such block decides the result, even when its values are not usable.
bool MinoltaWhiteBalance(const uint8_t* blocks, size_t size, int32_t model, float multipliers[4]) {
  for (size_t pos = 0; blocks != nullptr && size - pos >= 8 && pos < size;) {
    const uint32_t tag = Word32(blocks + pos, true);
    const uint32_t length = Word32(blocks + pos + 4, true);
    const size_t data = pos + 8;
    if (tag == 0x00574247) {
      // Four bytes are skipped before the four words, which makes 12 in all.
      if (length < 12 || size - data < 12)
        return false;
      uint16_t w[4];
      for (int i = 0; i < 4; ++i)
        w[i] = Word16(blocks + data + 4 + 2 * static_cast<size_t>(i), true);
      float m[4];
      if (model == 0x304) {
        m[0] = w[2], m[1] = w[3], m[2] = w[1], m[3] = w[0];
      } else {
        m[0] = w[0], m[1] = w[1], m[2] = w[3], m[3] = w[2];
      }
      if (!Usable(m[0], m[1], m[2]))
        return false;
      std::memcpy(multipliers, m, sizeof(m));
      NormalizeMultipliers(multipliers, 3);
      return true;
    }
    // Checked before the step so that pos never passes size and the subtraction in the loop
    // condition cannot wrap.
    if (length > size - data)
      return false;
    pos = data + length;
  }
  return false;
}

// Adds to *black, so the caller must set it beforehand, and it may change even when the result is
// false. The processing items are used only when the red and blue items are not both there.
bool OlympusBlackBalance(const IFDItem* black_levels,
                         const IFDItem* red,
                         const IFDItem* blue,
                         const IFDItem* processing_black,
                         const IFDItem* processing_balance,
                         bool compressed_model,
                         int* black,
                         float multipliers[4]) {
  if (black_levels != nullptr && black_levels->count == 4) {
    for (int i = 0; i < 4; ++i)
      *black += 4 * static_cast<int>(black_levels->GetUInt(i) & 0xFFFF);
  }
  float r = 0, b = 0;
  if (red != nullptr && blue != nullptr && red->count >= 1 && blue->count >= 1) {
    r = static_cast<float>(red->GetUInt(0)) / 256.0f;
    b = static_cast<float>(blue->GetUInt(0)) / 256.0f;
  } else if (processing_black != nullptr || processing_balance != nullptr) {
    if (processing_black != nullptr && processing_black->type == 3 &&
        processing_black->count == 4) {
      for (int i = 0; i < 4; ++i)
        *black += 4 * static_cast<int>(processing_black->GetUInt(i));
    }
    // Shifts the whole sum, including what black_levels added. Four levels of 64 add up to 1024,
    // and 1024 >> 4 is 64.
    if (compressed_model)
      *black >>= 4;
    if (processing_balance != nullptr && processing_balance->count >= 2) {
      r = static_cast<float>(processing_balance->GetUInt(0)) / 256.0f;
      b = static_cast<float>(processing_balance->GetUInt(1)) / 256.0f;
    }
  }
  // With no balance found r and b are still 0, which SetRedBlue refuses.
  return SetRedBlue(r, b, multipliers);
}

// Prefers the three separate items and turns to the block only when one of them is missing or
// empty, not when their values are unusable. The block holds little-endian words from byte 12 on.
bool PanasonicWhiteBalance(const IFDItem* red,
                           const IFDItem* green,
                           const IFDItem* blue,
                           const IFDItem* block,
                           float multipliers[4]) {
  float m[3] = {0, 0, 0};
  if (red != nullptr && green != nullptr && blue != nullptr && red->count > 0 && green->count > 0 &&
      blue->count > 0) {
    m[0] = static_cast<float>(red->GetUInt(0));
    m[1] = static_cast<float>(green->GetUInt(0));
    m[2] = static_cast<float>(blue->GetUInt(0));
  } else if (const uint8_t* data = ItemBytes(block, 50)) {
    for (int i = 0; i < 3; ++i)
      m[i] = Word16(data + 12 + 2 * static_cast<size_t>(i), false);
  }
  if (!Usable(m[0], m[1], m[2]))
    return false;
  multipliers[0] = m[0];
  multipliers[1] = m[1];
  multipliers[2] = m[2];
  multipliers[3] = m[1];
  NormalizeMultipliers(multipliers, 3);
  return true;
}

}  // namespace glib::Libtiff
