/*
 * Writes classic and BigTIFF pages to a seekable stream: tags are gathered in memory, rows go out
 * through an encoder, and the directory is filled in last. The first WriteRow takes the layout
 * from the tags, reserves zeroed room for the directory and links it to the chain; later rows add
 * strips. WriteDirectory then puts the values behind the image data and the entries into the
 * reserved room. Tags that shape the rows must therefore be set before the first row. The link and
 * directory positions carry the state from one page to the next.
 */
#include "imaging/tiff/write/Writer.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include "imaging/base/VMemStream.h"
#include "imaging/options/ImageSave.h"
#include "imaging/tiff/write/BlockRelocation.h"
#include "imaging/tiff/write/Encoders.h"

namespace glib::Libtiff {

namespace {

constexpr uint32_t kTableBuckets = 512;
constexpr uint64_t kZeroPiece = 2048;

uint32_t HashTag(uintptr_t key) {
  return static_cast<uint32_t>(key);
}
int CompareTags(uintptr_t a, uintptr_t b) {
  return static_cast<int>(static_cast<int64_t>(a) - static_cast<int64_t>(b));
}

bool IsShortTag(uint32_t tag) {
  switch (tag) {
    case 258:
    case 259:
    case 262:
    case 266:
    case 277:
    case 280:
    case 281:
    case 284:
    case 296:
    case 317:
    case 512:
    case 515:
      return true;
    default:
      return false;
  }
}

bool IsRationalType(uint32_t type) {
  return type == 5 || type == 10;
}

// Appends value in the file's byte order.
void Put(std::vector<uint8_t>& out, uint64_t value, uint32_t size, bool big_endian) {
  for (uint32_t i = 0; i < size; ++i) {
    // For the 2-byte value 0x1234 the shifts are 8 and 0 in big-endian order, giving 12 34, and 0
    // and 8 in little-endian order, giving 34 12.
    const uint32_t shift = 8 * (big_endian ? size - 1 - i : i);
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

// The item's values (host order) in the file's byte order.
void PutValues(std::vector<uint8_t>& out, const IFDItemW& item, bool big_endian) {
  uint32_t unit = item.element_size;
  // A rational is two 32-bit numbers, so each half is put in file order by itself; swapping all 8
  // bytes would exchange numerator and denominator.
  if (unit == 8 && IsRationalType(item.type)) {
    unit = 4;
  }
  if (unit != 2 && unit != 4 && unit != 8) {
    out.insert(out.end(), item.data, item.data + item.size);
    return;
  }
  const uint64_t n = item.size / unit;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t v = 0;
    // Copying into the low bytes of a zeroed 64-bit number gives the value on a little-endian
    // host, which this code relies on.
    std::memcpy(&v, item.data + i * unit, unit);
    Put(out, v, unit, big_endian);
  }
  out.insert(out.end(), item.data + n * unit, item.data + item.size);
}

}  // namespace

void IFDItemW::Release() {
  if (data != inline_buffer) {
    std::free(data);
    data = inline_buffer;
  }
  size = 0;
}

// Replaces the item's bytes; null bytes with a size give zeros. The new memory is obtained before
// the old is released, so a failed allocation throws with the item unchanged. count is left to the
// caller.
void IFDItemW::SetBytes(const void* bytes, uint64_t byte_size) {
  uint8_t* target = inline_buffer;
  if (byte_size > sizeof(inline_buffer)) {
    if (byte_size > SIZE_MAX) {
      throw gen::genlib_out_of_memory();
    }
    target = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(byte_size)));
    if (target == nullptr) {
      throw gen::genlib_out_of_memory();
    }
  }
  if (byte_size != 0 && bytes != nullptr) {
    std::memcpy(target, bytes, static_cast<size_t>(byte_size));
  } else if (byte_size != 0) {
    std::memset(target, 0, static_cast<size_t>(byte_size));
  }
  Release();
  // Clears the part of the inline buffer that holds no value: the bytes behind a short value, or
  // the whole buffer when the data went to the heap.
  std::memset(inline_buffer + (target == inline_buffer ? byte_size : 0), 0,
              target == inline_buffer ? sizeof(inline_buffer) - byte_size : sizeof(inline_buffer));
  data = target;
  size = byte_size;
}

uint64_t IFDItemW::GetUInt(uint64_t n) const {
  // An index past the last element, or an element size of 0, reads as 0. Values are in host order
  // here.
  if (element_size == 0 || n >= size / element_size) {
    return 0;
  }
  uint64_t v = 0;
  switch (element_size) {
    case 1:
      v = data[n];
      break;
    case 2: {
      uint16_t x;
      std::memcpy(&x, data + 2 * n, 2);
      v = x;
      break;
    }
    case 4: {
      uint32_t x;
      std::memcpy(&x, data + 4 * n, 4);
      v = x;
      break;
    }
    case 8:
      std::memcpy(&v, data + 8 * n, 8);
      break;
    default:
      break;
  }
  return v;
}

// Whole numbers and values from 2^28 up get the denominator 1, the latter rounded: 300 gives
// 300/1. NaN gives 0/1, and numbers too large are capped at 0xFFFFFFFF. A negative value puts the
// two's complement into the numerator, so -2 gives 0xFFFFFFFE over 1.
void RationalFromDouble(double value, uint32_t* numerator, uint32_t* denominator) {
  const bool negative = value < 0;
  double v = negative ? -value : value;
  constexpr double kLimit = 268435456.0;  // 2^28
  uint64_t num = 0;
  uint64_t den = 1;
  if (!(v == v)) {
    v = 0;  // NaN
  }
  if (v >= kLimit || v == std::floor(v)) {
    num = v >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint64_t>(std::llround(v));
  } else {
    // Both parts grow by 8 until one reaches 2^28, which keeps the fraction exact in binary. 72.5
    // takes eight steps and ends as 1216348160/16777216; the pair is not reduced. The last step
    // stays below 2^31, so the numerator fits in 32 bits.
    while (den < (uint64_t{1} << 28) && v < kLimit) {
      v *= 8;
      den *= 8;
    }
    num = static_cast<uint64_t>(std::llround(v));
  }
  if (num > 0xFFFFFFFFu) {
    num = 0xFFFFFFFFu;
  }
  *numerator =
      static_cast<uint32_t>(negative ? static_cast<uint32_t>(-static_cast<int64_t>(num)) : num);
  *denominator = static_cast<uint32_t>(den);
}

uint32_t ComputeRowsPerStrip(uint32_t width,
                             uint32_t height,
                             uint32_t bits_per_pixel,
                             uint32_t compression) {
  // The tags 513 and 514 that the JPEG encoder sets for this compression describe one stream, so
  // the image is kept in a single strip.
  if (compression == 6) {
    return height == 0 ? 1 : height;
  }
  const uint64_t row_bytes = (uint64_t{width} * bits_per_pixel + 7) / 8;
  // Aims at strips of about 8 KB: 1000 pixels of 24 bits make 3000 bytes a row, hence 2 rows. A
  // row longer than 8192 bytes gives 0 and is raised to 1.
  uint64_t rows = row_bytes == 0 ? 8192 : 8192 / row_bytes;
  if (rows < 1) {
    rows = 1;
  }
  if (compression == 7) {
    // Goes to the next multiple of 8 with a minimum of 64, so 81 rows become 88 and 2 rows become
    // 64. A count that is already a multiple still gains 8.
    rows = rows - rows % 8 + 8;
    if (rows < 64) {
      rows = 64;
    }
  }
  return static_cast<uint32_t>(std::min<uint64_t>(rows, UINT32_MAX));
}

Writer::Writer(void* /*user*/,
               VStream* output,
               bool append,
               bool little_endian,
               bool tiles,
               bool big_tiff,
               gen::basic_string<char>* error_text)
    : row_function_(&Writer::StartImage),
      error_text_(error_text),
      output_(output),
      offset_size_(big_tiff ? 8 : 4),
      append_(append),
      big_tiff_(big_tiff),
      link_position_(big_tiff ? 8 : 4),
      little_endian_(little_endian),
      tiles_(tiles),
      big_endian_output_(!little_endian),
      table_(kTableBuckets, kTableBuckets, HashTag, CompareTags) {}

Writer::~Writer() {
  if (encoder_) {
    encoder_->Reset();
  }
}

// Patches an offset field elsewhere in the file and returns to the former position, even when the
// write failed, so callers can go on writing where they were.
bool Writer::WriteOffset(uint64_t position, uint64_t value) {
  std::vector<uint8_t> bytes;
  Put(bytes, value, offset_size_, big_endian_output_);
  const uint64_t back = output_->Tell();
  const bool ok =
      output_->SetPos(position) && output_->Write(bytes.data(), 1, bytes.size()) == bytes.size();
  return output_->SetPos(back) && ok;
}

bool Writer::Open() {
  row_function_ = &Writer::StartImage;
  if (output_ == nullptr) {
    return false;
  }
  if (!append_) {
    std::vector<uint8_t> header;
    const uint8_t mark = big_endian_output_ ? 'M' : 'I';
    header.push_back(mark);
    header.push_back(mark);
    if (big_tiff_) {
      Put(header, 43, 2, big_endian_output_);
      Put(header, 8, 2, big_endian_output_);
      Put(header, 0, 2, big_endian_output_);
      Put(header, 16, 8, big_endian_output_);
    } else {
      Put(header, 42, 2, big_endian_output_);
      Put(header, 8, 4, big_endian_output_);
    }
    return output_->Write(header.data(), 1, header.size()) == header.size();
  }
  // Append: read the header and walk the chain to its last next-directory field.
  if (!output_->SetPos(0)) {
    return false;
  }
  uint8_t head[16] = {};
  const size_t got = output_->Read(head, 1, sizeof(head));
  if (got < 8) {
    return false;
  }
  bool big;
  if (head[0] == 'I' && head[1] == 'I') {
    big = false;
  } else if (head[0] == 'M' && head[1] == 'M') {
    big = true;
  } else {
    return false;
  }
  auto get = [big](const uint8_t* p, uint32_t size) {
    uint64_t v = 0;
    for (uint32_t i = 0; i < size; ++i) {
      v |= uint64_t{p[i]} << (8 * (big ? size - 1 - i : i));
    }
    return v;
  };
  const uint64_t version = get(head + 2, 2);
  bool bigtiff = false;
  uint64_t offset;
  if (version == 43) {
    if (got < 16 || get(head + 4, 2) != 8 || get(head + 6, 2) != 0) {
      return false;
    }
    bigtiff = true;
    offset = get(head + 8, 8);
    link_position_ = 8;
  } else {
    offset = get(head + 4, 4);
    link_position_ = 4;
  }
  const uint32_t osize = bigtiff ? 8 : 4;
  const uint32_t entry_size = bigtiff ? 20 : 12;
  const uint64_t file_size = output_->GetSize();
  // Follows the chain and keeps the position of the last link field, which the next page will
  // overwrite. A classic directory at 8 with 10 entries has its link at 8 + 2 + 120 = 130.
  // Accepted offsets grow with every step, so the loop ends.
  while (offset != 0 && offset < file_size) {
    if (!output_->SetPos(offset)) {
      return false;
    }
    uint8_t buf[8] = {};
    if (output_->Read(buf, 1, bigtiff ? 8 : 2) != (bigtiff ? 8u : 2u)) {
      return false;
    }
    const uint64_t entries = get(buf, bigtiff ? 8 : 2);
    if (entries > (file_size - offset) / entry_size) {
      return false;  // the entries cannot lie inside the file
    }
    const uint64_t link = offset + (bigtiff ? 8 : 2) + entries * entry_size;
    if (!output_->SetPos(link) || output_->Read(buf, 1, osize) != osize) {
      return false;
    }
    link_position_ = link;
    const uint64_t next = get(buf, osize);
    if (next != 0 && next <= offset) {
      return false;  // backwards or looping chain
    }
    offset = next;
  }
  if (!output_->Seek(0, 2)) {
    return false;
  }
  // New pages have to match the header already in the file, so its byte order and offset size
  // replace the values given to the constructor.
  big_endian_output_ = big;
  little_endian_ = !big;
  big_tiff_ = bigtiff;
  offset_size_ = osize;
  return true;
}

IFDItemW* Writer::FindItem(uint32_t tag) const {
  const HashCell* cell = table_.Find(tag);
  return cell == nullptr ? nullptr : reinterpret_cast<IFDItemW*>(cell->value);
}

// Finds the item or makes a new one. items_ owns it and table_ holds the same pointer for lookup,
// so a failed insertion takes it out of items_ again. Type, element size and block flag are reset,
// but bytes and count stay, so the callers set both afterwards.
IFDItemW* Writer::Item(uint32_t tag, uint32_t type) {
  IFDItemW* item = FindItem(tag);
  if (item == nullptr) {
    auto fresh = std::make_unique<IFDItemW>();
    fresh->tag = tag;
    items_.Push(fresh.get());
    item = fresh.release();
    if (!table_.Insert(tag, reinterpret_cast<uintptr_t>(item))) {
      delete items_.RemoveAt(items_.Count() - 1);
      throw gen::genlib_out_of_memory();
    }
  }
  item->type = type;
  item->element_size = static_cast<uint8_t>(IFDItem::ElementSize(static_cast<uint16_t>(type)));
  item->block = false;
  return item;
}

void Writer::RemoveItem(uint32_t tag) {
  if (!table_.Remove(tag)) {
    return;
  }
  for (uint32_t i = 0; i < items_.Count(); ++i) {
    if (items_[i]->tag == tag) {
      delete items_.RemoveAt(i);
      return;
    }
  }
}

// Chooses SHORT or LONG by tag. In BigTIFF the strip and tile offsets and counts get type 16,
// whose 64 bits can hold positions beyond 4 GB.
void Writer::SetNumber(uint32_t tag, uint64_t value) {
  uint32_t type = IsShortTag(tag) ? 3 : 4;
  if (big_tiff_ && (tag == 273 || tag == 279 || tag == 324 || tag == 325)) {
    type = 16;
  }
  SetValue(tag, type, value);
}

void Writer::SetRational(uint32_t tag, double value) {
  SetItem(tag, 5, &value, 8);
}

void Writer::SetValue(uint32_t tag, uint32_t type, uint64_t value) {
  // For a rational type the 64 bits of value are the bit pattern of a double, not an integer.
  if (IsRationalType(type)) {
    double d;
    std::memcpy(&d, &value, 8);
    SetItem(tag, type, &d, 8);
    return;
  }
  const uint32_t size = IFDItem::ElementSize(static_cast<uint16_t>(type));
  SetItem(tag, type, &value, size == 0 ? 1 : size);
}

void Writer::SetItem(uint32_t tag, uint32_t type, const void* values, uint64_t byte_size) {
  IFDItemW* item = Item(tag, type);
  // Rational values arrive as doubles, 8 bytes each, and are turned into pairs of the same size.
  // Other types are stored as given: 4 bytes of SHORT make a count of 2.
  if (IsRationalType(type)) {
    const uint64_t n = byte_size / 8;
    std::vector<uint32_t> pairs(2 * n);
    for (uint64_t i = 0; i < n; ++i) {
      double d;
      std::memcpy(&d, static_cast<const uint8_t*>(values) + 8 * i, 8);
      RationalFromDouble(d, &pairs[2 * i], &pairs[2 * i + 1]);
    }
    item->SetBytes(pairs.data(), 8 * n);
    item->count = n;
    return;
  }
  item->SetBytes(values, byte_size);
  item->count = item->element_size == 0 ? byte_size : byte_size / item->element_size;
}

// Stores a directory block that WriteDirectory will place and relocate. Its bytes must already be
// in the file's byte order, since they are not converted like ordinary values.
void Writer::SetData(uint32_t tag, uint32_t type, const void* block, uint64_t size) {
  IFDItemW* item = Item(tag, type);
  item->SetBytes(block, size);
  item->count = 1;
  item->block = true;
}

// Copies the values without going through SetItem, which would take the number pairs of a rational
// for doubles. Items without values or with an unknown element size are skipped, as are counts
// whose byte size would overflow.
void Writer::CopyItem(const IFDItem& source) {
  if (source.element_size == 0 || source.values == nullptr) {
    return;
  }
  if (source.count > UINT64_MAX / source.element_size) {
    return;
  }
  IFDItemW* item = Item(source.tag, source.type);
  item->SetBytes(source.values, source.count * source.element_size);
  item->count = source.count;
}

void Writer::ClearItems() {
  items_.Clear();
  table_.Clear();
}

// Applies the list to one directory, since the pointer is cleared first. In an image page this
// happens after the layout was read and the encoder prepared, so a custom value for a layout tag
// changes the entry but not the coding of the rows.
void Writer::ApplyCustomTags() {
  gen::array_ptr<TagCustomize>* list = custom_tags_;
  custom_tags_ = nullptr;
  if (list == nullptr) {
    return;
  }
  for (uint32_t i = 0; i < list->Count(); ++i) {
    const TagCustomize* custom = (*list)[i];
    if (custom == nullptr) {
      continue;
    }
    if (!custom->set) {
      RemoveItem(custom->tag);
      continue;
    }
    const uint32_t n = std::min(custom->text_length, custom->text.Length() + 1);
    if (n > 1) {
      SetItem(custom->tag, 2, custom->text.c_str(), n - 1);
    } else if (custom->count == 1) {
      SetValue(custom->tag, custom->type, custom->value);
    } else {
      const uint64_t size = uint64_t{custom->count} * IFDItem::ElementSize(custom->type);
      const uint64_t have = custom->data.Count();
      // A tag whose data is shorter than its count demands is left out, so that SetItem does not
      // read past the array.
      if (size <= have) {
        SetItem(custom->tag, custom->type, custom->data.Data(),
                IsRationalType(custom->type) ? uint64_t{custom->count} * 8 : size);
      }
    }
  }
}

// Links a new directory at the end of the file and fills its room with zeros; image data can then
// follow before the entries are known. Ten classic items take 2 + 120 + 4 = 126 bytes. Custom tags
// go first, so that they are counted.
bool Writer::AppendDirectory() {
  ApplyCustomTags();
  if (!output_->Seek(0, 2)) {
    return false;
  }
  const uint64_t position = output_->Tell();
  if (!WriteOffset(link_position_, position)) {
    return false;
  }
  const uint64_t n = items_.Count();
  uint64_t reserve = big_tiff_ ? 20 * n + 16 : 12 * n + 6;
  static const uint8_t kZeros[kZeroPiece] = {};
  while (reserve != 0) {
    const uint64_t piece = std::min(reserve, kZeroPiece);
    if (output_->Write(kZeros, 1, piece) != piece) {
      return false;
    }
    reserve -= piece;
  }
  reserved_items_ = static_cast<uint32_t>(n);
  // The field that points to this directory is remembered, because TakeBackPage may have to clear
  // it and WriteDirectory may have to point it elsewhere.
  old_link_position_ = link_position_;
  link_position_ = position;
  directory_position_ = position;
  return true;
}

// Goes to StartImage for the first row of a page and to PutRow for the following ones; EndPage
// switches back.
ERetcode Writer::WriteRow(uint8_t* row) {
  return (this->*row_function_)(row);
}

ERetcode Writer::StartImage(uint8_t* row) {
  auto number = [this](uint32_t tag, uint64_t fallback) {
    const IFDItemW* item = FindItem(tag);
    return item != nullptr && item->size != 0 ? item->GetUInt(0) : fallback;
  };
  width_ = static_cast<uint32_t>(number(256, 0));
  length_ = static_cast<uint32_t>(number(257, 0));
  rows_per_strip_ = static_cast<uint32_t>(number(278, length_));
  bits_per_sample_ = static_cast<uint32_t>(number(258, 1));
  samples_per_pixel_ = static_cast<uint32_t>(number(277, 1));
  compression_ = static_cast<uint32_t>(number(259, 1));
  const bool bilevel_codec =
      compression_ == 2 || compression_ == 3 || compression_ == 4 || compression_ == 32771;
  if (!bilevel_codec && FindItem(266) != nullptr && number(266, 1) != 1) {
    SetNumber(266, 1);
  }
  // A tiled image is written as one column of tiles, each TileWidth x TileLength: the rows
  // are padded to the tile's width and the last tile to its length.
  coded_width_ = width_;
  if (tiles_) {
    counts_tag_ = 325;
    offsets_tag_ = 324;
    if (FindItem(323) != nullptr) {
      rows_per_strip_ = static_cast<uint32_t>(number(323, rows_per_strip_));
    }
    // With an image width of 100, TileWidth 128 and 24 bits per pixel, a row is coded with 384
    // bytes, 300 of them from the image and 84 zeros.
    coded_width_ = std::max<uint32_t>(width_, static_cast<uint32_t>(number(322, width_)));
  } else {
    counts_tag_ = 279;
    offsets_tag_ = 273;
  }
  if (rows_per_strip_ == 0) {
    rows_per_strip_ = length_ == 0 ? 1 : length_;
  }
  if (width_ == 0 || length_ == 0 || bits_per_sample_ == 0 || samples_per_pixel_ == 0) {
    return kBADA;
  }
  // These zeros make sure that entries are reserved for the two tags; WriteDirectory replaces them
  // with the collected lists.
  SetNumber(counts_tag_, 0);
  SetNumber(offsets_tag_, 0);
  row_bytes_ = (uint64_t{coded_width_} * bits_per_sample_ * samples_per_pixel_ + 7) / 8;
  image_row_bytes_ = (uint64_t{width_} * bits_per_sample_ * samples_per_pixel_ + 7) / 8;
  padded_row_.assign(tiles_ ? row_bytes_ : 0, 0);
  pixel_bytes_ = bits_per_sample_ * samples_per_pixel_ / 8;
  swap_samples_ = big_endian_output_ && (bits_per_sample_ == 16 || bits_per_sample_ == 32);
  // Has to be cleared before Begin, where an encoder may set the routine for this page.
  row_routine_ = nullptr;
  if (encoder_ && encoder_->compression() != compression_) {
    encoder_->Reset();
    encoder_.reset();
  }
  if (!encoder_) {
    encoder_ = MakeEncoder(compression_, output_);
    if (!encoder_) {
      if (error_text_ != nullptr) {
        gen::Format(*error_text_, "Unsupported compression type #%d",
                    static_cast<int>(compression_));
      }
      return kUNSF;
    }
  }
  // Begin may add tags, so it has to run before AppendDirectory counts the items.
  if (!encoder_->Begin(*this)) {
    return encoder_->failure();
  }
  if (!AppendDirectory()) {
    return kWERR;
  }
  offsets_.SetCount(0);
  byte_counts_.SetCount(0);
  // The stream now stands right behind the reserved room, which is where the first strip starts.
  offsets_.Push(output_->Tell());
  byte_counts_.Push(0);
  strip_rows_ = 0;
  rows_written_ = 0;
  page_started_ = true;
  row_function_ = &Writer::PutRow;
  return PutRow(row);
}

ERetcode Writer::PutRow(uint8_t* row) {
  if (rows_written_ >= length_) {
    return kBADA;  // more rows than ImageLength
  }
  // Tiled rows are worked on in a padded copy. Without tiles, the predictor and the byte swap
  // below change the caller's row in place.
  if (tiles_) {
    std::memcpy(padded_row_.data(), row, image_row_bytes_);
    std::fill(padded_row_.begin() + static_cast<std::ptrdiff_t>(image_row_bytes_),
              padded_row_.end(), 0);
    row = padded_row_.data();
  }
  // The differences are taken from host-order samples, so this has to happen before the bytes are
  // swapped.
  if (row_routine_ != nullptr) {
    row_routine_(row, static_cast<uint32_t>(row_bytes_), pixel_bytes_);
  }
  if (swap_samples_) {
    if (bits_per_sample_ == 16) {
      for (uint64_t i = 0; i + 1 < row_bytes_; i += 2) {
        std::swap(row[i], row[i + 1]);
      }
    } else {
      for (uint64_t i = 0; i + 3 < row_bytes_; i += 4) {
        std::swap(row[i], row[i + 3]);
        std::swap(row[i + 1], row[i + 2]);
      }
    }
  }
  const int64_t written = encoder_->Encode(row, row_bytes_);
  if (written == 0) {
    return encoder_->failure();
  }
  // The reference is not used after the Push below, which may move the array.
  uint64_t& count = byte_counts_[byte_counts_.Count() - 1];
  if (written > 0) {
    count += static_cast<uint64_t>(written);
  }
  ++rows_written_;
  // A new strip is opened only while rows are still to come. With 3 rows per strip, 7 rows end
  // strips after rows 3, 6 and 7, and 6 rows leave no empty third strip.
  if (rows_written_ < length_) {
    if (++strip_rows_ >= rows_per_strip_) {
      if (!encoder_->EndStrip(&byte_counts_[byte_counts_.Count() - 1])) {
        return encoder_->failure();
      }
      offsets_.Push(output_->Tell());
      byte_counts_.Push(0);
      strip_rows_ = 0;
    }
    if (!big_tiff_ && output_->Tell() >= kClassicLimit) {
      return TakeBackPage();
    }
  } else {
    // The last tile is filled up to its length with blank rows.
    if (tiles_) {
      std::fill(padded_row_.begin(), padded_row_.end(), 0);
      // strip_rows_ does not yet include the row just written. With tiles of 64 rows and 100 image
      // rows it is 35 here, so k runs from 36 to 63 and adds 28 blank rows to the 36 real ones.
      for (uint32_t k = strip_rows_ + 1; k < rows_per_strip_; ++k) {
        const int64_t blank = encoder_->Encode(padded_row_.data(), row_bytes_);
        if (blank == 0) {
          return encoder_->failure();
        }
        if (blank > 0) {
          count += static_cast<uint64_t>(blank);
        }
      }
    }
    if (!encoder_->EndStrip(&byte_counts_[byte_counts_.Count() - 1])) {
      return encoder_->failure();
    }
  }
  return kRCOK;
}

// Drops the tags and the encoder's buffers and makes the next row start a new page. The encoder
// object is kept and serves again if the compression stays the same.
void Writer::EndPage() {
  ClearItems();
  if (encoder_) {
    encoder_->Reset();
  }
  page_started_ = false;
  row_function_ = &Writer::StartImage;
}

// Handles a classic file that has grown too large. If the page hangs directly on the header, no
// earlier page exists to fall back on, and kMFSE is returned. Otherwise the previous link is set
// to 0 and the file is cut where this page began, so it ends with the page before.
ERetcode Writer::TakeBackPage() {
  const bool first_page = old_link_position_ == (big_tiff_ ? 8u : 4u);
  if (first_page) {
    EndPage();
    return kMFSE;
  }
  WriteOffset(old_link_position_, 0);
  output_->SetSize(directory_position_);
  output_->SetPos(directory_position_);
  link_position_ = old_link_position_;
  EndPage();
  return kMSFT;
}

ERetcode Writer::FinishDirectory() {
  // Set here as well because WriteDirectory returns without EndPage when there are no items.
  row_function_ = &Writer::StartImage;
  return WriteDirectory();
}

ERetcode Writer::WriteDirectory() {
  if (items_.Count() == 0) {
    return kRCOK;
  }
  if (!page_started_) {
    // A directory without image data (EXIF sub-directories, the builder's directories) is
    // reserved here when the caller has not done so.
    if (directory_position_ == 0) {
      if (!AppendDirectory()) {
        return kWERR;
      }
    }
  }
  if (page_started_ && rows_written_ < length_) {
    EndPage();
    return kBADA;  // the page is short of rows
  }
  // TIFF wants the entries in ascending tag order. The lookup table holds pointers and not
  // indexes, so it stays valid.
  std::sort(items_.Data(), items_.Data() + items_.Count(),
            [](const IFDItemW* a, const IFDItemW* b) { return a->tag < b->tag; });
  if (!output_->Seek(0, 2)) {
    EndPage();
    return kWERR;
  }
  // Values that do not fit into an entry are collected in tail, which will be written at this
  // position. With end at 5000 and 16 bytes collected, the next value gets the offset 5016.
  // Nothing is written until the size check has passed.
  const uint64_t end = output_->Tell();
  const uint32_t field = big_tiff_ ? 8 : 4;
  const bool big = big_endian_output_;
  std::vector<uint8_t> tail;
  std::vector<uint8_t> entries;
  for (uint32_t i = 0; i < items_.Count(); ++i) {
    const IFDItemW& item = *items_[i];
    Put(entries, item.tag, 2, big);
    Put(entries, item.type, 2, big);
    std::vector<uint8_t> value;
    uint64_t count = item.count;
    bool out_of_line = false;
    if (item.block) {
      // The block is relocated in a copy to the place it will have in the file, and its entry
      // becomes a single offset.
      const uint64_t position = end + tail.size();
      std::vector<uint8_t> copy(item.data, item.data + item.size);
      RelocateBlock(copy.data(), copy.size(), position, big);
      tail.insert(tail.end(), copy.begin(), copy.end());
      count = 1;
      Put(value, position, field, big);
    } else if (page_started_ && (item.tag == offsets_tag_ || item.tag == counts_tag_)) {
      // The item itself holds a placeholder; the real values are the lists filled by the rows.
      // Directories without image data write these tags like ordinary items.
      const gen::array<uint64_t>& list = item.tag == offsets_tag_ ? offsets_ : byte_counts_;
      count = list.Count();
      const uint32_t unit = big_tiff_ ? 8 : 4;
      if (count == 1) {
        Put(value, list[0], unit, big);
      } else {
        Put(value, end + tail.size(), field, big);
        out_of_line = true;
        for (uint32_t k = 0; k < list.Count(); ++k) {
          Put(tail, list[k], unit, big);
        }
      }
    } else if (item.size > field) {
      // The entry has room for 4 bytes in a classic file and 8 in BigTIFF, so a single rational
      // goes to the tail in the former and stays in the entry in the latter.
      Put(value, end + tail.size(), field, big);
      out_of_line = true;
      PutValues(tail, item, big);
    } else {
      PutValues(value, item, big);
    }
    (void)out_of_line;
    value.resize(field, 0);
    Put(entries, count, big_tiff_ ? 8 : 4, big);
    entries.insert(entries.end(), value.begin(), value.end());
  }
  // Every offset written must stay below 4 GB in a classic file, the directory's own values
  // and the last row's data included.
  if (!big_tiff_ && end + tail.size() > kClassicLimit) {
    return TakeBackPage();
  }
  std::vector<uint8_t> directory;
  Put(directory, items_.Count(), big_tiff_ ? 8 : 2, big);
  directory.insert(directory.end(), entries.begin(), entries.end());
  const uint64_t next_field = directory_position_ + directory.size();
  Put(directory, 0, field, big);
  bool ok = tail.empty() || output_->Write(tail.data(), 1, tail.size()) == tail.size();
  // This happens when a tag was added after AppendDirectory had counted the items. The previous
  // link is pointed to the new place, and the reserved room stays unused.
  if (ok && items_.Count() > reserved_items_) {
    // More items than were reserved: the directory moves behind the values, so that the image
    // data in front of it stays intact.
    const uint64_t moved = output_->Tell();
    ok = WriteOffset(old_link_position_, moved) &&
         output_->Write(directory.data(), 1, directory.size()) == directory.size();
    link_position_ = moved + directory.size() - field;
  } else if (ok) {
    ok = output_->SetPos(directory_position_) &&
         output_->Write(directory.data(), 1, directory.size()) == directory.size();
    link_position_ = next_field;
  }
  // Seek comes first in the expression, so the stream is put at its end even after a failed write.
  ok = output_->Seek(0, 2) && ok;
  reserved_items_ = 0;
  // Zero means that no directory is reserved, so the next one without image data gets its own
  // room.
  directory_position_ = 0;
  EndPage();
  return ok ? kRCOK : kWERR;
}

}  // namespace glib::Libtiff
