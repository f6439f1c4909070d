#include "imaging/tiff/camera/CameraSetup.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <set>
#include <vector>

#include "imaging/base/IFDItem.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/tiff/camera/CameraColor.h"
#include "imaging/tiff/core/MetadataExtractor.h"
#include "imaging/tiff/core/Parser.h"
#include "imaging/tiff/decode/OldJpegStream.h"

namespace glib::Libtiff {

namespace {

constexpr uint16_t kNewSubfileType = 254, kSubfileType = 255, kWidth = 256, kLength = 257,
                   kBits = 258, kCompression = 259, kPhotometric = 262, kStripOffsets = 273,
                   kOrientation = 274, kSamples = 277, kRowsPerStrip = 278, kByteCounts = 279,
                   kPlanar = 284, kJpegIf = 513, kJpegIfLength = 514, kExifIfd = 34665,
                   kMakerNote = 37500;
constexpr uint16_t kImageDescription = 270, kKodakYCbCr = 0xFFFF, kOldJpegTables = 32934;
constexpr uint64_t kCfa = 32803;
// Kodak: the DC40's coded data start; the position of the directory listing the Exif fields.
constexpr uint32_t kDc40Data = 1152;
constexpr uint32_t kListingPosition = 0xFFFFFFFF;
// The bytes of a thumbnail's head that identify its JPEG frame.
constexpr uint64_t kThumbnailHead = 4096;
// Private-data directories and row tables larger than these are not camera files.
constexpr uint32_t kMaxPhaseOneEntries = 4096;
constexpr uint32_t kMaxRawRows = 65535;

int32_t DirCount(const Parser& p) {
  return static_cast<int32_t>(p.directory_count());
}

IFDItem* Item(const Parser& p, int32_t ifd, uint16_t tag) {
  if (ifd < 0 || ifd >= DirCount(p)) {
    return nullptr;
  }
  return p.directory(static_cast<uint32_t>(ifd))->Find(tag);
}

uint64_t Value(const Parser& p, int32_t ifd, uint16_t tag, uint64_t fallback, uint32_t n = 0) {
  const IFDItem* item = Item(p, ifd, tag);
  if (item == nullptr || n >= item->count || item->type == 2 || item->type == 7) {
    return fallback;
  }
  return item->GetUInt(n);
}

bool IsCfa(const Parser& p, int32_t ifd) {
  return Item(p, ifd, kPhotometric) != nullptr && Value(p, ifd, kPhotometric, 0) == kCfa;
}

void Preview(Parser& p, int32_t ifd) {
  SetItem(p, ifd, kNewSubfileType, 1);
}

uint64_t FileSize(const Parser& p) {
  return p.stream()->GetSize();
}

// `n` bytes at an absolute file position; false when they are not all in the file.
bool ReadAt(const Parser& p, uint64_t position, void* out, size_t n) {
  const uint64_t size = FileSize(p);
  if (position > size || n > size - position) {
    return false;
  }
  VStream* s = p.stream();
  return s->SetPos(position) && s->Read(out, 1, n) == n;
}

uint32_t Word32(const uint8_t* b, bool big) {
  return big ? (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3]
             : (uint32_t{b[3]} << 24) | (uint32_t{b[2]} << 16) | (uint32_t{b[1]} << 8) | b[0];
}
uint16_t Word16(const uint8_t* b, bool big) {
  return static_cast<uint16_t>(big ? (b[0] << 8) | b[1] : (b[1] << 8) | b[0]);
}

bool ReadU32At(const Parser& p, uint64_t position, bool big, uint32_t* out) {
  uint8_t b[4];
  if (!ReadAt(p, position, b, 4)) {
    return false;
  }
  *out = Word32(b, big);
  return true;
}

// Reads the Exif directory of the first directory that points to one; its index or -1.
int32_t ReadExifDirectory(Parser& p) {
  const IFDItem* exif = p.FindItem(-1, kExifIfd);
  if (exif == nullptr || exif->count == 0) {
    return -1;
  }
  const uint64_t offset = exif->GetUInt(0);
  int32_t index = p.FindDirectory(offset, p.base());
  if (index < 0) {
    (void)p.ReadDirectory(offset);
    index = p.FindDirectory(offset, p.base());
  }
  return index;
}

bool ModelIn(int32_t model, int32_t first, int32_t last) {
  return model >= first && model <= last;
}

}  // namespace

int32_t MatchCameraString(const IFDItem* item, const CameraNameRow* table, int count) {
  if (item == nullptr || table == nullptr || item->type != 2) {
    return 0;
  }
  const char* value = reinterpret_cast<const char*>(item->values);
  const uint64_t size = item->count;
  for (int i = 0; i < count; ++i) {
    const CameraNameRow& row = table[i];
    const size_t length = std::strlen(row.text);
    if (row.offset >= 0) {
      if (size >= length + static_cast<uint64_t>(row.offset) &&
          std::memcmp(value + row.offset, row.text, length) == 0) {
        return row.id;
      }
    } else if (size >= length) {
      for (uint64_t at = 0; at + length <= size; ++at) {
        if (std::memcmp(value + at, row.text, length) == 0) {
          return row.id;
        }
      }
    }
  }
  return -1;
}

bool IdentifyCamera(const Parser& p, int32_t* maker, int32_t* model) {
  *maker = -1;
  *model = -1;
  if (DirCount(p) == 0) {
    return false;
  }
  if (Item(p, 0, 50706) != nullptr) {
    *maker = kMakerDng;
    *model = 0xFFFF;
    return true;
  }
  if (Item(p, 0, 34310) != nullptr) {
    *maker = kMakerLeaf;
    *model = 2305;
    return true;
  }
  *maker = MatchCameraString(Item(p, 0, 271), kCameraMakerTable, kCameraMakerCount);
  if (*maker < 0) {
    return false;
  }
  int count = 0;
  const CameraNameRow* models = CameraModelTable(*maker, &count);
  *model = MatchCameraString(Item(p, 0, 272), models, count);
  return *model >= 0;
}

int64_t BuildCfaFilters(int rows,
                        int cols,
                        const uint8_t* pattern,
                        int count,
                        int* colors,
                        const uint8_t* plane_colors,
                        int plane_count) {
  if (pattern == nullptr || rows < 1 || cols < 1 || count != rows * cols) {
    return -1;
  }
  const int n = count < 16 ? count : 16;
  std::set<uint8_t> values(pattern, pattern + n);
  *colors = static_cast<int>(values.size());
  uint8_t planes[4] = {0, 1, 2, 3};
  int plane_n = 4;
  if (plane_colors != nullptr && plane_count > 0 && plane_count <= 4) {
    std::memcpy(planes, plane_colors, static_cast<size_t>(plane_count));
    plane_n = plane_count;
  } else if (values == std::set<uint8_t>{3, 4, 5}) {
    const uint8_t cmy[3] = {3, 4, 5};
    std::memcpy(planes, cmy, 3);
    plane_n = 3;
  } else if (values == std::set<uint8_t>{1, 3, 4, 5}) {
    const uint8_t gcmy[4] = {5, 3, 4, 1};
    std::memcpy(planes, gcmy, 4);
  }
  int index[256];
  for (int& i : index) {
    i = -1;
  }
  for (int i = 0; i < plane_n; ++i) {
    if (index[planes[i]] < 0) {
      index[planes[i]] = i;
    }
  }
  uint32_t filters = 0;
  for (int i = 15; i >= 0; --i) {
    const int colour = index[pattern[i % n]];
    if (colour < 0) {
      return -1;  // a value that is none of the plane colours
    }
    filters = (filters << 2) | static_cast<uint32_t>(colour);
  }
  MarkSecondGreen(&filters, *colors);
  return filters;
}

void MarkSecondGreen(uint32_t* filters, int colors) {
  if (colors != 3 || *filters == 0) {
    return;
  }
  for (int shift = 0; shift < 32; shift += 4) {
    const uint32_t group = (*filters >> shift) & 0xF;
    if (group == 9) {
      *filters |= 2u << shift;
    } else if (group == 6) {
      *filters |= 8u << shift;
    }
  }
}

ERetcode ReadCfaPattern(Parser& p,
                        uint32_t* filters,
                        int32_t* color_record,
                        char* error,
                        size_t error_size) {
  int rows = 0, cols = 0;
  std::vector<uint8_t> pattern;
  const IFDItem* dims = p.FindItem(-1, 33421);
  const IFDItem* cfa = p.FindItem(-1, 33422);
  if (dims != nullptr && cfa != nullptr && dims->count >= 2) {
    rows = static_cast<int>(dims->GetUInt(0));
    cols = static_cast<int>(dims->GetUInt(1));
    const uint64_t n = cfa->count < 64 ? cfa->count : 64;
    pattern.assign(cfa->values, cfa->values + n * (cfa->element_size == 1 ? 1 : 0));
    if (cfa->element_size != 1) {
      for (uint64_t i = 0; i < n; ++i) {
        pattern.push_back(static_cast<uint8_t>(cfa->GetUInt(i)));
      }
    }
  } else {
    (void)ReadExifDirectory(p);
    const IFDItem* exif_cfa = p.FindItem(-1, 41730);
    if (exif_cfa == nullptr || exif_cfa->count < 4 || exif_cfa->element_size != 1) {
      return kUNSF;
    }
    const bool big = p.big_endian();
    cols = Word16(exif_cfa->values, big);
    rows = Word16(exif_cfa->values + 2, big);
    const uint64_t n = exif_cfa->count - 4 < 64 ? exif_cfa->count - 4 : 64;
    pattern.assign(exif_cfa->values + 4, exif_cfa->values + 4 + n);
  }
  const IFDItem* plane = p.FindItem(-1, 50710);
  std::vector<uint8_t> planes;
  if (plane != nullptr && plane->element_size == 1 && plane->count <= 4) {
    planes.assign(plane->values, plane->values + plane->count);
  }
  int colors = 0;
  const int64_t result =
      BuildCfaFilters(rows, cols, pattern.data(), static_cast<int>(pattern.size()), &colors,
                      planes.empty() ? nullptr : planes.data(), static_cast<int>(planes.size()));
  if (result < 0) {
    if (error != nullptr && error_size != 0) {
      std::snprintf(error, error_size, "Unknown CFA filter");
    }
    return kUNSF;
  }
  *filters = static_cast<uint32_t>(result);
  if (color_record != nullptr) {
    color_record[0] = colors;
  }
  return kRCOK;
}

bool SetItem(Parser& p, int32_t ifd, uint16_t tag, uint64_t value) {
  if (ifd < 0 || ifd >= DirCount(p)) {
    return false;
  }
  IFDItem* item = p.directory(static_cast<uint32_t>(ifd))->Find(tag);
  if (item == nullptr) {
    const uint32_t v = static_cast<uint32_t>(value);
    return SetItemData(p, ifd, tag, 4, &v, 1);
  }
  if (item->type == 2 || item->type == 5 || item->type == 7) {
    return false;  // texts, fractions and opaque data keep their values
  }
  const uint32_t size = item->element_size;
  if (size != 1 && size != 2 && size != 4 && size != 8) {
    return false;
  }
  auto* values = const_cast<uint8_t*>(item->values);
  for (uint64_t n = 0; n < item->count; ++n) {
    switch (size) {
      case 1: {
        values[n] = static_cast<uint8_t>(value);
        break;
      }
      case 2: {
        const uint16_t v = static_cast<uint16_t>(value);
        std::memcpy(values + n * 2, &v, 2);
        break;
      }
      case 4: {
        const uint32_t v = static_cast<uint32_t>(value);
        std::memcpy(values + n * 4, &v, 4);
        break;
      }
      default:
        std::memcpy(values + n * 8, &value, 8);
        break;
    }
  }
  return true;
}

bool SetItemData(Parser& p,
                 int32_t ifd,
                 uint16_t tag,
                 uint16_t type,
                 const void* data,
                 uint64_t count) {
  if (ifd < 0 || ifd >= DirCount(p) || (data == nullptr && count != 0)) {
    return false;
  }
  const uint32_t size = IFDItem::ElementSize(type);
  if (size == 0 || count > (uint64_t{1} << 28) / size) {
    return false;
  }
  const size_t bytes = static_cast<size_t>(count * size);
  auto* item = new (std::nothrow) IFDItem(tag, type, count, 0);
  if (item == nullptr) {
    return false;
  }
  if (bytes > sizeof(item->inline_values)) {
    auto* block = new (std::nothrow) uint8_t[bytes];
    if (block == nullptr) {
      delete item;
      return false;
    }
    std::memcpy(block, data, bytes);
    item->values = block;
  } else if (bytes != 0) {
    std::memcpy(item->inline_values, data, bytes);
    std::memcpy(&item->value, data, bytes);
  }
  RemoveItem(p, ifd, tag);
  p.directory(static_cast<uint32_t>(ifd))->Put(item);
  return true;
}

bool RemoveItem(Parser& p, int32_t ifd, uint16_t tag) {
  return p.RemoveItem(ifd, tag);
}

uint32_t AppendEmptyDirectory(Parser& p) {
  return p.AppendDirectory(0xFFFFFFFF);
}

int32_t FindRawDirectory(const Parser& p) {
  for (int32_t d = 0; d < DirCount(p); ++d) {
    if (Item(p, d, kNewSubfileType) != nullptr && (Value(p, d, kNewSubfileType, 1) & 1) == 0) {
      return d;
    }
  }
  return -1;
}

bool ReadExifPixelSize(Parser& p, uint32_t* width, uint32_t* height) {
  if (ReadExifDirectory(p) < 0) {
    return false;
  }
  const IFDItem* w = p.FindItem(-1, 40962);
  const IFDItem* h = p.FindItem(-1, 40963);
  if (w == nullptr || h == nullptr || w->count == 0 || h->count == 0) {
    return false;
  }
  *width = static_cast<uint32_t>(w->GetUInt(0));
  *height = static_cast<uint32_t>(h->GetUInt(0));
  return true;
}

bool ParsePhaseOne(Parser& p, PhaseOneRecord* r) {
  std::memset(r, 0, sizeof(*r));
  const bool big = p.big_endian();
  const uint64_t start = p.base() + 8;
  uint8_t head[12];
  if (!ReadAt(p, start, head, sizeof(head)) || (Word32(head + 4, big) >> 8) != 0x526169) {
    return false;
  }
  const uint64_t dir = start + Word32(head + 8, big);
  uint8_t count_bytes[8];
  if (!ReadAt(p, dir, count_bytes, 8)) {
    return false;
  }
  const uint32_t entries = Word32(count_bytes, big);
  if (entries > kMaxPhaseOneEntries) {
    return false;
  }
  std::vector<uint8_t> table(static_cast<size_t>(entries) * 16);
  if (!ReadAt(p, dir + 8, table.data(), table.size())) {
    return false;
  }
  bool have[4] = {};  // raw width, raw height, data offset, strip offset
  uint32_t rotation = 0;
  for (uint32_t i = 0; i < entries; ++i) {
    const uint8_t* e = table.data() + size_t{i} * 16;
    const uint32_t tag = Word32(e, big);
    const uint32_t data = Word32(e + 12, big);
    auto floats = [&](float* out, int n) {
      uint8_t b[36];
      if (!ReadAt(p, start + data, b, static_cast<size_t>(n) * 4)) {
        return;  // values outside the file are left at 0
      }
      for (int k = 0; k < n; ++k) {
        const uint32_t w = Word32(b + 4 * k, big);
        std::memcpy(&out[k], &w, 4);
      }
    };
    switch (tag) {
      case 0x100:
        rotation = data & 3;
        break;
      case 0x106:
        floats(r->matrix, 9);
        break;
      case 0x107:
        floats(r->white_balance, 3);
        r->white_balance[3] = r->white_balance[1];
        NormalizeMultipliers(r->white_balance, 3);
        break;
      case 0x108:
        r->raw_width = data;
        have[0] = true;
        break;
      case 0x109:
        r->raw_height = data;
        have[1] = true;
        break;
      case 0x10A:
        r->left_margin = data;
        break;
      case 0x10B:
        r->top_margin = data;
        break;
      case 0x10C:
        r->width = data;
        break;
      case 0x10D:
        r->height = data;
        break;
      case 0x10E:
        r->format = data;
        break;
      case 0x10F:
        r->data_offset = data;
        have[2] = true;
        break;
      case 0x112:
        r->own_entry_position = static_cast<uint32_t>(dir + 8 + size_t{i} * 16 + 12);
        break;
      case 0x21C:
        r->strip_offset = data;
        have[3] = true;
        break;
      default:
        break;
    }
  }
  r->rotation = rotation;
  return have[0] && have[1] && have[2] && have[3] && r->raw_height != 0 &&
         r->raw_height <= kMaxRawRows;
}

namespace {

// Kodak: per-model rewriting; true when the model's tests passed.
bool SetupKodak(Parser& p, CameraFields* f, int32_t* raw) {
  const int32_t model = f->model;
  const int32_t dirs = DirCount(p);
  const uint64_t size = FileSize(p);
  switch (model) {
    case 0xDC25: {
      if (dirs < 2 || !IsCfa(p, 1)) {
        return false;
      }
      uint64_t width = Value(p, 1, kWidth, 0);
      const IFDItem* text = p.FindItem(0, kImageDescription);
      if (text != nullptr && text->type == 2 && text->count > 6) {
        width = text->values[6] == 'H' ? 512 : 256;
      }
      const uint64_t strip = Value(p, 1, kStripOffsets, 0) + width + 1;
      if (strip >= size) {
        return false;  // the advanced strip would start past the end of the file
      }
      SetItem(p, 1, kWidth, width);
      SetItem(p, 1, kLength, 242);
      SetItem(p, 1, kRowsPerStrip, 242);
      SetItem(p, 1, kStripOffsets, strip);
      *raw = 1;
      return true;
    }
    case 0xDC40:
    case 0xDC50: {
      const bool dc40 = model == 0xDC40;
      if (dirs < 2 || (dc40 ? Value(p, 1, kPhotometric, 1) != 0 : !IsCfa(p, 1))) {
        return false;
      }
      if (dc40 && size <= kDc40Data) {
        return false;
      }
      SetItem(p, 1, kWidth, 768);
      SetItem(p, 1, kLength, 512);
      SetItem(p, 1, kRowsPerStrip, 512);
      SetItem(p, 1, kSamples, 4);
      SetItem(p, 1, kBits, 16);
      if (dc40) {
        SetItem(p, 1, kCompression, 32867);
        SetItem(p, 1, kPhotometric, kCfa);
        const uint32_t offset = kDc40Data;
        // The coded data run to the end of the file: that many bytes are there to read.
        const uint32_t count = static_cast<uint32_t>(size - kDc40Data);
        SetItemData(p, 1, kStripOffsets, 4, &offset, 1);
        SetItemData(p, 1, kByteCounts, 4, &count, 1);
        SetItem(p, 1, kPlanar, 1);
      }
      *raw = 1;
      return true;
    }
    case 0xDC120: {
      if (dirs < 2 || !IsCfa(p, 1)) {
        return false;
      }
      SetItem(p, 1, kWidth, 848);
      const bool jpeg = Value(p, 1, kCompression, 1) == 7;
      SetItem(p, 1, kLength, jpeg ? 488 : 976);
      SetItem(p, 1, kRowsPerStrip, jpeg ? 488 : 976);
      if (jpeg) {
        SetItem(p, 1, kSamples, 3);
      }
      *raw = 1;
      return true;
    }
    case 0xDC000C:
    case 0xDC000D:
    case 0xDC000E: {
      auto ycbcr_coded = [&](int32_t d) {
        SetItem(p, d, kPhotometric, kCfa);
        SetItem(p, d, kCompression, 1);
        SetItem(p, d, kKodakYCbCr, 1);
        f->big_endian_samples = 0;
      };
      bool ok = false;
      const int32_t found = FindRawDirectory(p);
      if (found >= 0 && Value(p, found, kPhotometric, 0) == 6) {
        ycbcr_coded(found);
        ok = true;
      } else if (found >= 0 && IsCfa(p, found)) {
        SetItem(p, found, kBits, 16);
        SetItem(p, found, kSamples, 4);
        ok = true;
      }
      if (ok) {
        *raw = found;
        if (Item(p, found, kOrientation) == nullptr && Item(p, 0, kOrientation) != nullptr) {
          SetItem(p, found, kOrientation, Value(p, 0, kOrientation, 1));
        }
      }
      if (Value(p, 0, kNewSubfileType, 0) == 1 && Value(p, 0, kBits, 0) == 12 &&
          Value(p, 0, kCompression, 0) == 65000 && Value(p, 0, kPhotometric, 0) == 6) {
        ycbcr_coded(0);
        f->model = 0xDC000C;
        ok = true;
      }
      return ok;
    }
    case 0xDC460D:
      if (dirs < 3 || Item(p, 0, kKodakYCbCr) == nullptr) {
        return false;
      }
      SetItem(p, 2, kPhotometric, kCfa);
      *raw = 2;
      return true;
    case 0xDC660C:
      if (dirs < 3 || !IsCfa(p, 2)) {
        return false;
      }
      SetItem(p, 2, kBits, 16);
      *raw = 2;
      return true;
    case 0xDC0850: {
      const IFDItem* layout = p.FindItem(-1, 64772);
      if (dirs < 2 || Item(p, 1, kPhotometric) == nullptr || Value(p, 1, kPhotometric, 1) != 0 ||
          Item(p, 1, kNewSubfileType) == nullptr || Value(p, 1, kNewSubfileType, 1) != 0) {
        return false;
      }
      if (layout == nullptr || layout->type != 4 || layout->count <= 12) {
        return false;
      }
      uint64_t strip = layout->GetUInt(12) + layout->GetUInt(4);
      uint64_t width = 2608, length = 1950, count = 7628400;
      uint32_t exif_width = 0, exif_length = 0;
      if (ReadExifPixelSize(p, &exif_width, &exif_length)) {
        width = exif_width;
        length = exif_length;
        count = width * length * 3 / 2;
      }
      if (strip >= size) {
        return false;  // the raw data would start past the end of the file
      }
      Preview(p, 0);
      SetItem(p, 1, kWidth, width);
      SetItem(p, 1, kLength, length);
      SetItem(p, 1, kRowsPerStrip, length);
      const uint32_t strip32 = static_cast<uint32_t>(strip);
      const uint32_t count32 = static_cast<uint32_t>(std::min<uint64_t>(count, 0xFFFFFFFFu));
      SetItemData(p, 1, kStripOffsets, 4, &strip32, 1);
      SetItemData(p, 1, kByteCounts, 4, &count32, 1);
      SetItem(p, 1, kBits, 12);
      SetItem(p, 1, kSamples, 1);
      // The decoders take a CFA directory only: the stored Photometric (0) is not one.
      SetItem(p, 1, kPhotometric, kCfa);
      const uint16_t dims[2] = {2, 2};
      const uint8_t pattern[4] = {2, 1, 1, 0};
      SetItemData(p, 1, 33421, 3, dims, 2);
      SetItemData(p, 1, 33422, 1, pattern, 4);
      *raw = 1;
      return true;
    }
    default:
      return false;
  }
}

// Kodak files keep their Exif fields in directory 0: an empty directory appended at position
// 0xFFFFFFFF becomes directory 0's Exif directory and lists those items (tags above 0x7FFF)
// without owning them.
void AddKodakExifDirectory(Parser& p) {
  const uint32_t exif = p.AppendDirectory(kListingPosition);
  SetItem(p, 0, kExifIfd, kListingPosition);
  IFD* first = p.directory(0);
  std::set<uint16_t> tags;
  for (uint32_t i = IFD::kSlots; i < first->items.Count(); ++i) {
    if (first->items[i]->tag > 0x7FFF && first->Owns(first->items[i])) {
      tags.insert(first->items[i]->tag);
    }
  }
  for (const uint16_t tag : tags) {
    (void)p.ListItem(0, exif, tag);
  }
}

// Phase One: the raw directory is the Exif directory, read as the last one.
bool SetupPhaseOne(Parser& p, CameraFields* f, int32_t* raw) {
  if (p.FindItem(-1, kExifIfd) == nullptr) {
    return false;
  }
  const int32_t exif = ReadExifDirectory(p);
  PhaseOneRecord rec;
  if (exif < 0 || !ParsePhaseOne(p, &rec)) {
    return false;
  }
  const bool big = p.big_endian();
  const uint64_t start = p.base() + 8;
  std::vector<uint8_t> rows(size_t{rec.raw_height} * 4);
  if (!ReadAt(p, start + rec.strip_offset, rows.data(), rows.size())) {
    return false;
  }
  const uint64_t size = FileSize(p);
  std::vector<uint32_t> offsets(rec.raw_height), counts(rec.raw_height);
  for (uint32_t i = 0; i < rec.raw_height; ++i) {
    const uint64_t offset = uint64_t{Word32(rows.data() + size_t{i} * 4, big)} + rec.data_offset;
    if (offset >= size || offset > 0xFFFFFFFFu) {
      return false;  // a row outside the file
    }
    offsets[i] = static_cast<uint32_t>(offset);
  }
  for (uint32_t i = 0; i < rec.raw_height; ++i) {
    counts[i] = i + 1 < rec.raw_height ? offsets[i + 1] - offsets[i] : 0xFFFF;
  }
  const int32_t d = DirCount(p) - 1;
  SetItemData(p, d, kStripOffsets, 4, offsets.data(), offsets.size());
  SetItemData(p, d, kByteCounts, 4, counts.data(), counts.size());
  SetItem(p, d, kWidth, rec.raw_width);
  SetItem(p, d, kLength, rec.raw_height);
  SetItem(p, d, kRowsPerStrip, 1);
  SetItem(p, d, kPhotometric, kCfa);
  SetItem(p, d, kCompression, 1);
  SetItem(p, d, kBits, 16);
  SetItem(p, d, kSamples, 1);
  SetItem(p, d, kNewSubfileType, 0);
  static constexpr uint16_t kRotation[4] = {0, 6, 4, 6};
  if (kRotation[rec.rotation] != 0) {
    SetItem(p, d, kOrientation, kRotation[rec.rotation]);
  }
  f->big_endian_samples = 0;
  Preview(p, 0);
  SetItemData(p, 0, 1, 7, &rec, sizeof(rec));
  *raw = d;
  return true;
}

}  // namespace

namespace {

// A thumbnail held by a maker-note directory: position (absolute) and length in the file.
struct Thumbnail {
  uint64_t position = 0;
  uint64_t length = 0;
};

bool ThumbnailInFile(const Parser& p,
                     const IFD* dir,
                     uint64_t offset,
                     uint64_t length,
                     Thumbnail* out) {
  const uint64_t size = FileSize(p);
  const uint64_t at = dir->base + offset;
  if (length < 2 || at < dir->base || at > size || length > size - at) {
    return false;
  }
  out->position = at;
  out->length = length;
  return true;
}

// The thumbnail of item `tag` (UNDEFINED) of the maker-note directory.
bool UndefinedThumbnail(const Parser& p, int32_t note, uint16_t tag, Thumbnail* out) {
  const IFDItem* item = Item(p, note, tag);
  if (item == nullptr || item->type != 7 || item->count <= 4) {
    return false;  // inline data hold no thumbnail
  }
  return ThumbnailInFile(p, p.directory(static_cast<uint32_t>(note)), item->value, item->count,
                         out);
}

// Directory 1, appended when the file has only one.
int32_t SecondDirectory(Parser& p) {
  while (DirCount(p) < 2) {
    AppendEmptyDirectory(p);
  }
  return 1;
}

// Minolta: the maker note's thumbnail becomes directory 1 when it is a JPEG stream.
void MinoltaThumbnail(Parser& p, int32_t maker) {
  bool nikon = false;
  const int32_t note = FindMakerNoteDirectory(p, maker, &nikon);
  if (note < 0) {
    return;
  }
  Thumbnail t;
  if (!UndefinedThumbnail(p, note, 129, &t)) {
    const uint64_t offset = Value(p, note, 136, 0), length = Value(p, note, 137, 0);
    if (Item(p, note, 136) == nullptr ||
        !ThumbnailInFile(p, p.directory(static_cast<uint32_t>(note)), offset, length, &t)) {
      return;
    }
  }
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(t.length, kThumbnailHead)));
  if (!ReadAt(p, t.position, head.data(), head.size()) || head[1] != 0xD8) {
    return;
  }
  const uint64_t base = p.base();
  const uint32_t offset = static_cast<uint32_t>(std::min<uint64_t>(t.position - base, 0xFFFFFFFFu));
  const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(t.length, 0xFFFFFFFFu));
  if (head[0] == 0xFF) {
    const int32_t d = SecondDirectory(p);
    SetItem(p, d, kCompression, 7);
    SetItem(p, d, kJpegIf, offset);
    SetItem(p, d, kJpegIfLength, length);
    SetItem(p, d, kPhotometric, 6);
  } else {
    // The stream's first byte is not the marker's: parse a repaired copy of its head.
    head[0] = 0xFF;
    VMemStream copy(head.data(), head.size());
    Libjpeg::MetadataExtractor jpeg;
    if (!jpeg.Extract(&copy, 0xDA) || jpeg.width <= 0 || jpeg.height <= 0) {
      return;
    }
    const int32_t d = SecondDirectory(p);
    SetItem(p, d, kWidth, static_cast<uint64_t>(jpeg.width));
    SetItem(p, d, kLength, static_cast<uint64_t>(jpeg.height));
    SetItemData(p, d, kStripOffsets, 4, &offset, 1);
    SetItemData(p, d, kByteCounts, 4, &length, 1);
    SetItem(p, d, kCompression, 1);
    // Marked as the camera's so that decoding it reaches the Minolta converter, which reads
    // the strip as the JPEG it is; as a plain RGB strip it would decode to noise.
    SetItem(p, d, kPhotometric, kCfa);
  }
  Preview(p, 1);
  SetItem(p, 1, kBits, 8);
  SetItem(p, 1, kSamples, 3);
}

// Olympus: the maker note's thumbnail (item 256) becomes directory 1.
void OlympusThumbnail(Parser& p, int32_t maker) {
  bool nikon = false;
  const int32_t note = FindMakerNoteDirectory(p, maker, &nikon);
  Thumbnail t;
  if (note < 0 || !UndefinedThumbnail(p, note, 256, &t)) {
    return;
  }
  const int32_t d = SecondDirectory(p);
  SetItem(p, d, kJpegIf, std::min<uint64_t>(t.position - p.base(), 0xFFFFFFFFu));
  SetItem(p, d, kJpegIfLength, std::min<uint64_t>(t.length, 0xFFFFFFFFu));
  SetItem(p, d, kBits, 8);
  SetItem(p, d, kSamples, 3);
  SetItem(p, d, kPhotometric, 6);
  SetItem(p, d, kCompression, 7);
}

}  // namespace

int32_t FindMakerNoteDirectory(Parser& p, int32_t maker, bool* nikon_style) {
  if (nikon_style != nullptr) {
    *nikon_style = false;
  }
  const IFDItem* note = p.FindItem(-1, kMakerNote);
  if (note == nullptr) {
    (void)ReadExifDirectory(p);
    note = p.FindItem(-1, kMakerNote);
  }
  // A note of 4 bytes or less is held in the entry: no directory can be there.
  if (note == nullptr || note->count <= 4 || note->values == note->inline_values) {
    return -1;
  }
  const uint64_t offset = note->value;
  uint8_t head[10];
  if (!ReadAt(p, p.base() + offset, head, sizeof(head))) {
    return -1;
  }
  uint64_t position = offset;
  if (maker == kMakerOlympus) {
    const bool order = (head[8] == 'I' && head[9] == 'I') || (head[8] == 'M' && head[9] == 'M');
    position += order ? 12 : 8;
  } else if (std::memcmp(head, "AOC", 3) == 0) {
    position += 6;
  } else if (std::memcmp(head, "Nikon", 5) == 0) {
    // An embedded TIFF: its own header 10 bytes into the note, its directory at 8 from there.
    const uint64_t base = p.base() + offset + 10;
    uint8_t order[2];
    if (!ReadAt(p, base, order, 2)) {
      return -1;
    }
    const bool big = order[0] == 'M' && order[1] == 'M'
                         ? true
                         : (order[0] == 'I' && order[1] == 'I' ? false : p.big_endian());
    if (nikon_style != nullptr) {
      *nikon_style = true;
    }
    return p.ReadDirectoryAt(base, 8, big);
  }
  return p.ReadDirectoryAt(p.base(), position, p.big_endian());
}

bool ParseFujiHeader(Parser& p, int32_t model, FujiRecord* r) {
  std::memset(r, 0, sizeof(*r));
  uint8_t head[128];
  if (!ReadAt(p, 0, head, sizeof(head)) || std::memcmp(head, "FUJIFILMCCD-RAW ", 16) != 0) {
    return false;
  }
  auto word = [&](int at) { return Word32(head + at, true); };
  const uint32_t dir = word(92);
  r->data_offset = word(100);
  r->data_length = word(104);
  const uint64_t size = FileSize(p);
  if (r->data_offset > size || r->data_length > size - r->data_offset) {
    return false;  // the raw data must lie in the file
  }
  r->second_frame = word(84) > 120 && word(120) != 0 && word(124) != 0;
  uint8_t count_bytes[4];
  if (!ReadAt(p, dir, count_bytes, 4)) {
    return false;
  }
  const uint32_t entries = Word32(count_bytes, true);
  if (entries > 256) {
    return false;
  }
  uint64_t at = uint64_t{dir} + 4;
  for (uint32_t i = 0; i < entries; ++i) {
    uint8_t e[4];
    if (!ReadAt(p, at, e, 4)) {
      return false;
    }
    const uint16_t tag = Word16(e, true);
    const uint16_t length = Word16(e + 2, true);
    uint8_t data[256] = {};
    if (length > size || at + 4 > size - length) {
      return false;
    }
    if (!ReadAt(p, at + 4, data, length < sizeof(data) ? length : sizeof(data))) {
      return false;
    }
    if (tag == 0x100 && length >= 4) {
      r->raw_height = Word16(data, true);
      r->raw_width = Word16(data + 2, true);
    } else if (tag == 0x121 && length >= 4) {
      r->height = Word16(data, true);
      r->width = Word16(data + 2, true);
      if (r->width == 4284) {
        r->width = 4287;
      }
    } else if (tag == 0x130 && length >= 1) {
      r->layout = (data[0] >> 7) & 1;
    } else if (tag == 0x2FF0 && length >= 8) {
      for (int k = 0; k < 4; ++k) {
        r->white_balance[k ^ 1] = Word16(data + 2 * k, true);
      }
      NormalizeMultipliers(r->white_balance, 3);
    }
    at += 4 + uint64_t{length};
  }
  if (r->raw_height == 0 || r->raw_width == 0 || r->height == 0 || r->width == 0) {
    return false;
  }
  if (r->layout) {
    r->height *= 2;
    r->width /= 2;
  }
  if (model == 0x500) {  // FinePixS2Pro
    r->height = 2144;
    r->width = 2880;
  }
  if (model == 0x507 || model == 0x509) {  // S5100, S5500: plain layout
    r->rows = r->raw_height;
  } else {
    r->top_margin = r->raw_height > r->height ? (r->raw_height - r->height) / 2 : 0;
    r->left_margin = r->raw_width > r->width ? (r->raw_width - r->width) / 2 : 0;
    r->rows = r->height;
    r->super_ccd_width = r->layout ? r->width : r->width / 2;
    r->width = r->super_ccd_width + (r->height >> r->layout);
    r->height = r->width - 1;
    const double step = 0.70710678118654752;  // sqrt(0.5)
    r->rotated_width = static_cast<uint32_t>((r->super_ccd_width - 1) / step);
    r->rotated_height =
        static_cast<uint32_t>((static_cast<double>(r->height) - r->super_ccd_width + 1) / step);
  }
  if (r->white_balance[0] == 0) {
    for (float& m : r->white_balance) {
      m = 1;
    }
  }
  return true;
}

bool ReadSonyPrivate(Parser& p, int32_t model, SonyRecord* r) {
  std::memset(r, 0, sizeof(*r));
  const IFDItem* dng_private = p.FindItem(-1, 50740);
  if (dng_private == nullptr || dng_private->count == 0) {
    return false;
  }
  const bool big = p.big_endian();
  uint64_t offset = dng_private->element_size == 1 && dng_private->count >= 4
                        ? Word32(dng_private->values, big)
                        : dng_private->GetUInt(0);
  uint8_t mark[8];
  if (!ReadAt(p, p.base() + offset, mark, 3)) {
    return false;
  }
  if (!(mark[0] == 0 && mark[1] == 'M' && mark[2] == 'R')) {
    (void)p.ReadDirectory(offset);
    const IFDItem* blocks = p.FindItem(-1, 29264);
    if (blocks == nullptr || blocks->count == 0) {
      return false;
    }
    offset = blocks->GetUInt(0);
  }
  const uint64_t at = p.base() + offset;
  if (!ReadAt(p, at, mark, 8) || mark[0] != 0 || mark[1] != 'M' || mark[2] != 'R' ||
      (mark[3] != 'M' && mark[3] != 'I')) {
    return false;
  }
  const bool block_big = mark[3] == 'M';
  const uint64_t end = at + 8 + Word32(mark + 4, block_big);
  if (end > FileSize(p)) {
    return false;  // a block list cut short by the end of the file
  }
  uint64_t pos = at + 8;
  while (pos + 8 <= end) {
    uint8_t b[8];
    if (!ReadAt(p, pos, b, 8)) {
      return false;
    }
    const uint32_t tag = Word32(b, block_big);
    const uint32_t length = Word32(b + 4, block_big);
    uint8_t data[12];
    if (tag == 0x00505244 && ReadAt(p, pos + 8, data, 12)) {
      r->height = Word16(data + 8, block_big);
      r->width = Word16(data + 10, block_big);
    } else if (tag == 0x00574247 && ReadAt(p, pos + 8, data, 12)) {
      for (int i = 0; i < 4; ++i) {
        const int slot = (i ^ (i >> 1)) ^ (model == 0x704 ? 3 : 0);
        r->white_balance[slot] = Word16(data + 4 + 2 * i, block_big);
      }
      NormalizeMultipliers(r->white_balance, 3);
    }
    pos += 8 + uint64_t{length};
  }
  return r->width != 0 && r->height != 0;
}

void SetupCameraRaw(Parser& p, CameraFields* f) {
  int32_t maker = -1, model = -1;
  (void)IdentifyCamera(p, &maker, &model);
  f->maker = maker;
  f->model = model;
  const int32_t dirs = DirCount(p);
  for (int32_t d = 0; d < dirs; ++d) {
    if (Item(p, d, kOldJpegTables) != nullptr) {
      // Old-style JPEG tables: their offsets are repaired and nothing else is changed.
      RepairJpegTableOffsets(p);
      p.set_current(0);
      return;
    }
  }
  const bool stop = dirs == 0 || maker < 0 || model < 0;
  int32_t raw = -1;
  const uint64_t size = stop ? 0 : FileSize(p);
  switch (stop ? -1 : maker) {
    case kMakerNikon: {
      raw = FindRawDirectory(p);
      if (raw < 0) {
        break;
      }
      if (model == 0xE5000 || model == 0xE5700) {
        if (!IsCfa(p, raw)) {
          raw = -1;
          break;
        }
        Preview(p, 1);
        break;
      }
      if (Value(p, raw, kCompression, 1) == 34713) {
        SetItem(p, raw, 204, Value(p, raw, kBits, 1));
        SetItem(p, raw, kBits, 16);
        SetItem(p, raw, kSamples, 4);
      }
      break;
    }
    case kMakerPentax: {
      if (!IsCfa(p, 0)) {
        break;
      }
      raw = 0;
      Preview(p, 1);
      SetItem(p, 1, kBits, 8);
      SetItem(p, 1, kSamples, 3);
      if (model == 0x100) {
        SetItem(p, 0, kBits, 16);
      } else if (model == 0x101 || model == 0x102 || model == 0x103 || model == 0x104) {
        SetItem(p, 0, kCompression, 1);
      }
      if (model == 0x102) {
        Preview(p, 0);
        SetItem(p, 2, kNewSubfileType, 0);
        raw = 2;
      }
      break;
    }
    case kMakerCanon: {
      if (model == 0x200 || model == 0x201) {
        const bool ds = model == 0x201;
        const uint32_t offset = ds ? 289168 : 288912;
        uint8_t marker[2];
        // The fixed position must lie in the file and hold a JPEG start marker. A marker is two
        // bytes in stream order whatever the file's byte order: read as a little-endian word,
        // it would only ever match bytes that cannot start the JPEG.
        if (!ReadAt(p, offset, marker, 2) || marker[0] != 0xFF || marker[1] != 0xD8) {
          break;
        }
        Preview(p, 0);
        raw = 1;
        if (dirs < 2) {
          AppendEmptyDirectory(p);
        }
        SetItem(p, 1, kNewSubfileType, 0);
        SetItem(p, 1, kWidth, ds ? 4082 : 2496);
        SetItem(p, 1, kLength, ds ? 2718 : 1662);
        SetItem(p, 1, kRowsPerStrip, ds ? 2718 : 1662);
        SetItem(p, 1, kCompression, 7);
        SetItemData(p, 1, kStripOffsets, 4, &offset, 1);
        const uint32_t rest = static_cast<uint32_t>(size - offset);
        SetItemData(p, 1, kByteCounts, 4, &rest, 1);
        SetItem(p, 1, kBits, 16);
        SetItem(p, 1, kSamples, 1);
        SetItem(p, 1, kPhotometric, kCfa);
        break;
      }
      if (dirs < 4 || Item(p, 3, 50648) == nullptr) {
        break;
      }
      Preview(p, 0);
      raw = 3;
      SetItem(p, 3, kNewSubfileType, 0);
      SetItem(p, 3, kBits, 16);
      SetItem(p, 3, kSamples, 1);
      SetItem(p, 3, kOrientation, Value(p, 0, kOrientation, 1));
      // The raw directory of these files carries no Photometric; only a CFA directory reaches
      // the camera converters.
      SetItem(p, 3, kPhotometric, kCfa);
      break;
    }
    case kMakerKodak:
      if (SetupKodak(p, f, &raw) && f->model != 0xDC0850) {
        AddKodakExifDirectory(p);
      }
      break;
    case kMakerLeaf:
      if (Item(p, 0, 34310) != nullptr) {
        SetItem(p, 0, kPhotometric, kCfa);
        raw = 0;
      }
      break;
    case kMakerPhaseOne:
      (void)SetupPhaseOne(p, f, &raw);
      break;
    case kMakerMinolta: {
      uint32_t tag = 0, data_start = 0;
      if (!ReadU32At(p, 0, p.big_endian(), &tag) || tag != 0x004D524D ||
          !ReadU32At(p, 4, p.big_endian(), &data_start)) {
        break;
      }
      const uint64_t strip = uint64_t{data_start} + 8;
      if (strip >= size) {
        break;  // the raw data would start past the end of the file
      }
      if (model == 0x304) {
        RemoveItem(p, 0, kStripOffsets);
        RemoveItem(p, 0, kByteCounts);
      }
      raw = 0;
      SetItem(p, 0, kNewSubfileType, 0);
      const uint32_t strip32 = static_cast<uint32_t>(strip - p.base());
      SetItemData(p, 0, kStripOffsets, 4, &strip32, 1);
      for (uint64_t pos = 8; pos + 8 <= strip;) {
        uint8_t b[8];
        if (!ReadAt(p, pos, b, 8)) {
          break;
        }
        const uint32_t block = Word32(b, true);
        const uint32_t length = Word32(b + 4, true);
        uint8_t prd[12];
        if (block == 0x00505244 && ReadAt(p, pos + 8, prd, 12)) {
          SetItem(p, 0, kLength, Word16(prd + 8, true));
          SetItem(p, 0, kWidth, Word16(prd + 10, true));
        }
        pos += 8 + uint64_t{length};
      }
      SetItem(p, 0, kRowsPerStrip, Value(p, 0, kLength, 0));
      SetItem(p, 0, kBits, 16);
      SetItem(p, 0, kSamples, 1);
      if (model == 0x302 || model == 0x303 || model == 0x304 || model == 0x305 || model == 0x306 ||
          model == 0x307) {
        SetItem(p, 0, kBits, 12);
      }
      MinoltaThumbnail(p, maker);
      break;
    }
    case kMakerOlympus: {
      uint8_t head[4];
      if (!ReadAt(p, 0, head, 4) || (head[2] != 'R' && head[3] != 'R')) {
        break;
      }
      const uint64_t c1 = Value(p, 1, kCompression, 0);
      if (c1 == 6 || c1 == 7) {
        Preview(p, 1);
      }
      raw = 0;
      SetItem(p, 0, kNewSubfileType, 0);
      if (ModelIn(model, 0x400, 0x404) || ModelIn(model, 0x40E, 0x412)) {
        const uint64_t width = Value(p, 0, kWidth, 0);
        const uint64_t length = (Value(p, 0, kLength, 0) + 1) & ~uint64_t{1};
        const uint64_t half = length / 2 * ((width * 12 + 7) / 8);
        const uint64_t first = Value(p, 0, kStripOffsets, 0);
        if (first > size || half > size || first + half > size) {
          break;
        }
        SetItem(p, 0, kLength, length);
        SetItem(p, 0, kRowsPerStrip, length / 2);
        const uint32_t offsets[2] = {static_cast<uint32_t>(first),
                                     static_cast<uint32_t>(first + half)};
        const uint32_t counts[2] = {static_cast<uint32_t>(half), static_cast<uint32_t>(half)};
        SetItemData(p, 0, kStripOffsets, 4, offsets, 2);
        SetItemData(p, 0, kByteCounts, 4, counts, 2);
      } else if (model == 0x406 || model == 0x40B || model == 0x40D) {
        SetItem(p, 0, kStripOffsets, Value(p, 0, kStripOffsets, 0) + 7);
        f->big_endian_samples = 0;
      } else if (model == 0x408 || model == 0x409 || model == 0x40C) {
        SetItem(p, 0, kBits, 15);
      }
      OlympusThumbnail(p, maker);
      break;
    }
    case kMakerFujifilm: {
      FujiRecord rec;
      if (!ParseFujiHeader(p, model, &rec)) {
        break;
      }
      Preview(p, 1);
      raw = 0;
      SetItem(p, 0, kNewSubfileType, 0);
      SetItem(p, 0, kCompression, 1);
      SetItem(p, 0, kPhotometric, kCfa);
      SetItemData(p, 0, kByteCounts, 4, &rec.data_length, 1);
      SetItem(p, 0, kBits, 16);
      SetItem(p, 0, kSamples, 1);
      uint64_t strip = rec.data_offset >= p.base() ? rec.data_offset - p.base() : 0;
      if (rec.super_ccd_width != 0) {
        strip += (uint64_t{rec.raw_width} * rec.top_margin + rec.left_margin) * 2;
      }
      uint32_t raw_width = rec.raw_width;
      if (rec.super_ccd_width != 0 && rec.second_frame && rec.layout) {
        raw_width *= 2;
      }
      const uint32_t strip32 = static_cast<uint32_t>(strip < size ? strip : size);
      SetItemData(p, 0, kStripOffsets, 4, &strip32, 1);
      SetItem(p, 0, kWidth, raw_width);
      SetItem(p, 0, kLength, rec.rows);
      SetItem(p, 0, kRowsPerStrip, rec.rows);
      rec.raw_width = raw_width;
      SetItemData(p, 0, 0, 7, &rec, sizeof(rec));
      if (model == 0x500) {
        SetItem(p, 0, kOrientation, 6);
      }
      break;
    }
    case kMakerSony: {
      if (model == 0x701 || ModelIn(model, 0x704, 0x707)) {
        raw = FindRawDirectory(p);
        if (raw < 0 || !IsCfa(p, raw)) {
          raw = -1;
          break;
        }
        if (model == 0x701) {
          SetItem(p, raw, kBits, 16);
          break;
        }
        SonyRecord rec;
        if (!ReadSonyPrivate(p, model, &rec) || p.FindItem(-1, 330) == nullptr) {
          raw = -1;
          break;
        }
        SetItemData(p, 0, 0, 7, &rec, sizeof(rec));
        SetItem(p, raw, kCompression, 1);
        const uint64_t extra = model == 0x705 ? 8 : (model == 0x706 ? 4 : 0);
        if (extra != 0) {
          SetItem(p, raw, kLength, Value(p, raw, kLength, 0) + extra);
          SetItem(p, raw, kRowsPerStrip, Value(p, raw, kLength, 0));
        }
      } else if (model == 0x702 || model == 0x708) {
        if (Item(p, 0, kStripOffsets) != nullptr || Item(p, 0, 324) != nullptr) {
          break;
        }
        const uint32_t offset = model == 0x702 ? 862144 : 787392;
        if (offset >= size) {
          break;
        }
        raw = 0;
        SetItem(p, 0, kNewSubfileType, 0);
        SetItemData(p, 0, kStripOffsets, 4, &offset, 1);
        SetItem(p, 0, kBits, 16);
        SetItem(p, 0, kSamples, 1);
        f->big_endian_samples = 0;
        Preview(p, 1);
      } else if (model == 0x703) {
        SonyRecord rec;
        const IFDItem* sub = p.FindItem(-1, 330);
        if (Item(p, 0, kStripOffsets) != nullptr || Item(p, 0, 324) != nullptr ||
            Value(p, 0, kWidth, 0) != 3872 || sub == nullptr || sub->count == 0 ||
            !ReadSonyPrivate(p, model, &rec)) {
          break;
        }
        const uint64_t offset = sub->GetUInt(0);
        if (offset >= size) {
          break;
        }
        raw = 0;
        SetItem(p, 0, kNewSubfileType, 0);
        SetItem(p, 0, kStripOffsets, offset);
        SetItem(p, 0, kWidth, rec.width);
        SetItem(p, 0, kLength, rec.height);
        SetItem(p, 0, kPhotometric, kCfa);
        SetItem(p, 0, kCompression, 1);
        SetItem(p, 0, kBits, 16);
        SetItem(p, 0, kSamples, 1);
        SetItemData(p, 0, 0, 7, &rec, sizeof(rec));
        f->big_endian_samples = 0;
        for (int32_t d = 1; d < DirCount(p); ++d) {
          if (Value(p, d, kNewSubfileType, 0) & 1) {
            SetItem(p, d, kJpegIf, Value(p, 0, kJpegIf, 0));
            SetItem(p, d, kJpegIfLength, Value(p, 0, kJpegIfLength, 0) * 10);
            SetItem(p, d, kOrientation, Value(p, 0, kOrientation, 1));
            break;
          }
        }
      }
      break;
    }
    case kMakerPanasonic:
      if (Item(p, 0, kWidth) == nullptr) {
        SetItem(p, 0, kWidth, Value(p, 0, 2, 0));
        SetItem(p, 0, kLength, Value(p, 0, 3, 0));
        SetItem(p, 0, kSamples, 1);
        SetItem(p, 0, kBits, 16);
      }
      break;
    case kMakerSamsung:
      if (IsCfa(p, 0)) {
        raw = 0;
        SetItem(p, 0, kCompression, 1);
        Preview(p, 1);
      }
      break;
    case kMakerMamiya:
      if (IsCfa(p, 1)) {
        raw = 1;
        for (int32_t d = 0; d < DirCount(p); ++d) {
          if (d != 1 && Value(p, d, kPhotometric, 0) == 2) {
            Preview(p, d);
          }
        }
      }
      break;
    case kMakerHasselblad:
      if (IsCfa(p, 1)) {
        raw = 1;
        SetItem(p, 1, kCompression, 1);
        SetItem(p, 1, kOrientation, Value(p, 0, kOrientation, 1));
      }
      break;
    default:
      break;
  }
  if (raw >= 0) {
    for (int32_t d = 0; d < DirCount(p); ++d) {
      if (d != raw && Item(p, d, kNewSubfileType) == nullptr &&
          Item(p, d, kSubfileType) == nullptr) {
        SetItem(p, d, kNewSubfileType, 254);
      }
    }
  }
  (void)kPlanar;
  p.set_current(0);
}

}  // namespace glib::Libtiff
