// TIFF and BigTIFF directory parsing (TIFF 6.0 section 2; BigTIFF: version 43, 8-byte
// offsets and counts).
#include "imaging/codec/Parser.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>
#include <type_traits>

#include "imaging/base/ByteOrder.h"
#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VStream.h"

namespace glib::Libtiff {
namespace {

// Turns the bytes of a TIFF stream into directories of typed items in host byte order. ReadAll
// parses the header, then calls ReadDirectory with the offset that the previous call returned
// until it gets 0. ReadDirectory opens a directory through BeginDirectory, passes its entries to
// AddItem and calls itself for SubIFDs, while current_ names the directory that receives the
// items. The records seen_ and occupied_ and the byte counters span all these calls and bound the
// work; ReadAll clears them first. A directory deletes its items except those in listed_, and the
// GetItem queries convert values from the finished directories.
constexpr uint16_t kSubIFDs = 330;
constexpr uint16_t kTileWidth = 322;
constexpr uint32_t kSuspiciousEntries = 1024;
// Memory a directory costs before its values, at most: itself and its look-up table.
constexpr uint64_t kDirectoryCost = sizeof(IFD) + IFD::kSlots * sizeof(uint16_t) + 128;

// Brings elements of `size` bytes from the other byte order into host order.
void SwapElements(uint8_t* data, uint64_t bytes, uint32_t size, uint16_t type) {
  // Only elements of 2, 4 and 8 bytes are swapped; data of another size stays as it is. Two
  // RATIONALs are 16 bytes and are swapped as four 32-bit words, since a 64-bit swap would
  // exchange numerator and denominator.
  if (size == 2) {
    SwapBytes16Array(data, bytes / 2);
  } else if (size == 4) {
    SwapBytes32Array(data, bytes / 4);
  } else if (size == 8) {
    if (type == 5 || type == 10)  // RATIONAL, SRATIONAL: two 32-bit words
      SwapBytes32Array(data, bytes / 4);
    else
      SwapBytes64Array(data, bytes / 8);
  }
}

}  // namespace

IFD::IFD(uint64_t ifd_base, uint64_t ifd_offset, uint32_t ifd_depth, uint32_t ifd_parent)
    : base(ifd_base), offset(ifd_offset), depth(ifd_depth), parent(ifd_parent) {}

IFD::~IFD() {
  // Listed items belong to another directory, which may be gone already: they are compared
  // by address only, never read.
  for (IFDItem* item : low_) {
    if (Owns(item))
      Delete(item);
  }
  for (IFDItem* item : high_) {
    if (Owns(item))
      Delete(item);
  }
}

// True for an item that is not in listed_, even one this directory does not hold at all. A false
// result therefore means "listed here", which is how RemoveItem uses it.
bool IFD::Owns(const IFDItem* item) const {
  for (const IFDItem* listed : listed_) {
    if (listed == item)
      return false;
  }
  return true;
}

bool IFD::Forget(const IFDItem* item) {
  for (size_t i = 0; i < listed_.size(); ++i) {
    if (listed_[i] == item) {
      listed_.erase(listed_.begin() + static_cast<std::ptrdiff_t>(i));
      return true;
    }
  }
  return false;
}

// Expects an item already taken out of low_ or high_, because it may be deleted here. A listed
// item only loses its entry in listed_; its owner deletes it.
void IFD::Release(IFDItem* item) {
  if (item != nullptr && !Forget(item))
    Delete(item);
}

void IFD::Unlist(const IFDItem* item) {
  (void)Forget(item);
  (void)Detach(item);
}

void IFD::Delete(IFDItem* item) {
  if (item == nullptr)
    return;
  // A value block comes from new[] in AddItem and is freed with delete[]; values that point into
  // the item itself go away with the item.
  if (item->values != item->inline_values)
    delete[] item->values;
  delete item;
}

size_t IFD::LowerBound(uint16_t tag) const {
  const auto at = std::lower_bound(low_.begin(), low_.end(), tag,
                                   [](const IFDItem* item, uint16_t t) { return item->tag < t; });
  return static_cast<size_t>(at - low_.begin());
}

void IFD::Reindex() {
  // A table that exists is rebuilt even after the directory shrinks below kIndexFrom: Find trusts
  // index_ whenever it is there, so a stale table would give wrong positions.
  if (low_.size() < kIndexFrom && index_ == nullptr)
    return;
  if (index_ == nullptr)
    index_ = std::make_unique<uint16_t[]>(kSlots);
  // Zero means absent, so positions are stored plus one: the item at low_[0] is recorded as 1.
  // With one item per tag below 576 the largest entry is 576, which fits 16 bits.
  std::fill_n(index_.get(), kSlots, uint16_t{0});
  for (size_t i = 0; i < low_.size(); ++i)
    index_[low_[i]->tag] = static_cast<uint16_t>(i + 1);
}

// Reads the item's tag to choose the list, so the item must still be alive and must carry the tag
// it was stored under. The address is compared too, so another item with the same tag is not
// removed.
bool IFD::Detach(const IFDItem* item) {
  if (item->tag < kSlots) {
    const size_t at = LowerBound(item->tag);
    if (at == low_.size() || low_[at] != item)
      return false;
    low_.erase(low_.begin() + static_cast<std::ptrdiff_t>(at));
    // Erasing moves the later items down by one, so their recorded positions are off until the
    // table is rebuilt.
    Reindex();
    return true;
  }
  const auto at = std::find(high_.begin(), high_.end(), item);
  if (at == high_.end())
    return false;
  high_.erase(at);
  return true;
}

IFDItem* IFD::Find(uint16_t tag) const {
  if (tag < kSlots) {
    if (index_ != nullptr) {
      const uint16_t at = index_[tag];
      return at != 0 ? low_[at - 1] : nullptr;
    }
    const size_t at = LowerBound(tag);
    return at < low_.size() && low_[at]->tag == tag ? low_[at] : nullptr;
  }
  // Large tags may repeat, and the first one read wins. Below kSlots it is the reverse: Put
  // replaces the earlier item, so the last one read is found.
  for (IFDItem* item : high_) {
    if (item->tag == tag)
      return item;
  }
  return nullptr;
}

void IFD::Put(IFDItem* item) {
  if (item->tag >= kSlots) {
    high_.push_back(item);
    return;
  }
  const size_t at = LowerBound(item->tag);
  if (at < low_.size() && low_[at]->tag == item->tag) {
    IFDItem* old = low_[at];
    low_[at] = item;
    // Storing the item that is already in this slot must not release it, or the directory would
    // keep a deleted pointer. The tag and position are unchanged, so index_ stays valid.
    if (old != item)
      Release(old);
    return;
  }
  const bool append = at == low_.size();
  low_.insert(low_.begin() + static_cast<std::ptrdiff_t>(at), item);
  // An item added at the end moves no other, so one table entry is enough: as the 20th item it
  // sits at position 19 and is recorded as 20. Entries in ascending tag order thus avoid a full
  // rebuild each time.
  if (append && index_ != nullptr)
    index_[item->tag] = static_cast<uint16_t>(low_.size());
  else
    Reindex();
}

void IFD::List(IFDItem* item) {
  Put(item);
  listed_.push_back(item);
}

// The item's record in listed_ is left alone, so a listed item that is put back under another tag
// is still not owned here. An owned item is the caller's to put back or delete.
IFDItem* IFD::Take(uint16_t tag) {
  IFDItem* item = tag < kSlots ? Find(tag) : nullptr;
  if (item != nullptr)
    (void)Detach(item);
  return item;
}

bool IFD::Remove(uint16_t tag) {
  if (tag < kSlots) {
    IFDItem* item = Take(tag);
    Release(item);
    return item != nullptr;
  }
  bool removed = false;
  for (size_t i = 0; i < high_.size();) {
    IFDItem* item = high_[i];
    if (item->tag != tag) {
      ++i;
      continue;
    }
    // The next item slides into position i, so i is not advanced after an erase; otherwise the
    // second of two adjacent items with this tag would be missed.
    high_.erase(high_.begin() + static_cast<std::ptrdiff_t>(i));
    Release(item);
    removed = true;
  }
  return removed;
}

uint32_t IFD::ItemCount() const {
  return static_cast<uint32_t>(low_.size() + high_.size());
}

IFDItem* IFD::ItemAt(uint32_t i) const {
  return i < low_.size() ? low_[i] : high_[i - low_.size()];
}

Parser::Parser(VStream* stream) : stream_(stream) {}

Parser::~Parser() = default;

bool Parser::ReadHeader() {
  // The reason is stored before each check that may fail, so an early return leaves the right text
  // in fault_. ReadAll clears it once a directory has been read.
  fault_ = "file ends inside its header";
  if (stream_ == nullptr || !stream_->SetPos(base_))
    return false;
  if (stream_->Read(header_, 1, 8) != 8)
    return false;
  if (header_[0] == 'M' && header_[1] == 'M') {
    big_endian_ = true;
  } else if (header_[0] == 'I' && header_[1] == 'I') {
    big_endian_ = false;
  } else {
    fault_ = "byte order is neither \"II\" nor \"MM\"";
    return false;
  }
  swap_ = big_endian_ != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  // The stream needs the byte order before the ReadU64 below and the later count and offset reads.
  // The fields in header_ were read as raw bytes and are swapped by hand instead.
  stream_->set_big_endian(big_endian_);
  auto word = [this](int at) {
    uint16_t v;
    std::memcpy(&v, header_ + at, 2);
    return swap_ ? SwapBytes16(v) : v;
  };
  const uint16_t version = word(2);
  if (version == 43) {
    fault_ = "BigTIFF header does not give 8-byte offsets";
    if (word(4) != 8 || word(6) != 0)
      return false;
    big_tiff_ = true;
    inline_size_ = 8;
    min_offset_ = 16;
    // The eight header bytes already read end just before BigTIFF's first directory offset, so the
    // stream stands at it. Header and offset make 16 bytes, hence the smallest offset of 16.
    first_ifd_ = stream_->ReadU64();
    return !stream_->IsEof();
  }
  fault_ = "version is not 42";
  // Without strict_version_, a version other than 43 is read with the classic layout: 4-byte
  // offsets and 12-byte entries.
  if (version != 42 && strict_version_)
    return false;
  big_tiff_ = false;
  inline_size_ = 4;
  min_offset_ = 8;
  uint32_t first;
  std::memcpy(&first, header_ + 4, 4);
  first_ifd_ = swap_ ? SwapBytes32(first) : first;
  return true;
}

bool Parser::ReadAll() {
  ifds_.Clear();
  directory_at_.clear();
  seen_.clear();
  occupied_.clear();
  current_ = ifd_count_ = chain_length_ = depth_ = 0;
  loaded_bytes_ = value_bytes_ = subifd_offsets_ = 0;
  big_tiff_ = false;
  if (!ReadHeader())
    return false;
  stream_size_ = stream_->GetSize();
  uint64_t next = first_ifd_;
  fault_ = next == 0 ? "header gives no directory" : "first directory lies outside the file";
  cut_chain_ = 0;
  chain_end_ = ChainEnd::kWhole;
  chain_end_offset_ = 0;
  while (next != 0) {
    // The first comparison catches a sum that wraps past 64 bits. An offset inside the header ends
    // the chain without being reported, while one past the end is reported only if a directory was
    // read before it.
    if (base_ + next < base_ || base_ + next < min_offset_ || base_ + next >= stream_size_) {
      // A chain whose next directory lies past the end of the file was cut short.
      if (ifd_count_ != 0 && base_ + next >= stream_size_) {
        cut_chain_ = next;
        chain_end_ = ChainEnd::kPastEnd;
        chain_end_offset_ = next;
      }
      break;
    }
    if (ifd_count_ != 0 && seen_.count({base_, next}) != 0) {
      // A directory that names one read before would walk the chain for ever.
      chain_end_ = ChainEnd::kLoop;
      chain_end_offset_ = next;
      break;
    }
    fault_ = "first directory cannot be read";
    const uint64_t at = next;
    next = ReadDirectory(next);
    // Counts the steps along the main chain, including one where ReadDirectory refused the offset.
    // ifd_count_ instead counts the directories kept to their end, sub-directories included.
    ++chain_length_;
    if (next == 0 && last_directory_cut_ && ifd_count_ != 0) {
      chain_end_ = ChainEnd::kCutDirectory;
      chain_end_offset_ = at;
    }
  }
  if (ifd_count_ == 0)
    return false;
  fault_ = nullptr;
  return true;
}

uint32_t Parser::BeginDirectory(uint64_t offset) {
  // The table of directories doubles when full: growing it by a fixed step copied it once per
  // step, quadratic in a long chain of small directories.
  if (ifds_.Count() == ifds_.Capacity())
    ifds_.Reserve(std::min<uint32_t>(2 * ifds_.Capacity(), kMaxDirectories + 1));
  IFD* ifd = new IFD(base_, offset, depth_, current_);
  // Items go to the new directory from here on. The first directory gets index 0 and also parent
  // 0, and EndDirectory returns to the parent, so each further directory of the main chain has
  // parent 0 too and queries on the current directory then read the first one.
  current_ = ifds_.Push(ifd);
  directory_at_.emplace(std::make_pair(base_, offset), current_);  // the first one stays
  return current_;
}

void Parser::EndDirectory(uint64_t next) {
  IFD* ifd = ifds_.At(current_);
  ifd->next = next;
  current_ = ifd->parent;
}

void Parser::OnItem(IFDItem*) {}

uint32_t Parser::AppendDirectory(uint64_t offset) {
  const uint32_t saved = current_;
  const uint32_t index = BeginDirectory(offset);
  EndDirectory(0);
  // Marks the place as read, so a later ReadDirectory at this offset returns 0 instead of parsing
  // it. No byte range is recorded in occupied_, and ifd_count_ does not change.
  seen_.insert({base_, offset});
  current_ = saved;
  return index;
}

int32_t Parser::ReadDirectoryAt(uint64_t base, uint64_t offset, bool big_endian) {
  int32_t index = FindDirectory(offset, base);
  if (index >= 0 || stream_ == nullptr)
    return index;
  const uint64_t saved_base = base_;
  const bool saved_big = big_endian_, saved_swap = swap_, stream_big = stream_->big_endian();
  const uint32_t saved_current = current_, saved_depth = depth_;
  base_ = base;
  big_endian_ = big_endian;
  swap_ = big_endian != (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__);
  stream_->set_big_endian(big_endian);
  // An embedded directory starts at nesting depth 0, whatever the depth of the caller, so it has
  // the full kMaxDepth for its own sub-directories.
  depth_ = 0;
  if (stream_size_ == 0)
    stream_size_ = stream_->GetSize();
  (void)ReadDirectory(offset);
  // The offset that ReadDirectory returned is dropped, so the embedded chain is not followed.
  // Success is judged by the look-up, which also finds a directory that was opened but whose entry
  // count was cut off.
  index = FindDirectory(offset, base);
  base_ = saved_base;
  big_endian_ = saved_big;
  swap_ = saved_swap;
  stream_->set_big_endian(stream_big);
  current_ = saved_current;
  depth_ = saved_depth;
  return index;
}

bool Parser::ListItem(uint32_t from, uint32_t to, uint16_t tag) {
  if (from >= ifds_.Count() || to >= ifds_.Count() || from == to)
    return false;
  IFDItem* item = ifds_[from]->Find(tag);
  if (item == nullptr || !ifds_[from]->Owns(item))
    return false;
  ifds_[to]->List(item);
  return true;
}

bool Parser::RemoveItem(int32_t ifd, uint16_t tag) {
  bool removed = false;
  for (uint32_t d = 0; d < ifds_.Count(); ++d) {
    if (ifd >= 0 && d != static_cast<uint32_t>(ifd))
      continue;
    IFD* dir = ifds_[d];
    // Listings of the owned items go first, so that no directory keeps a released item.
    for (uint32_t i = 0; i < dir->ItemCount(); ++i) {
      IFDItem* item = dir->ItemAt(i);
      if (item->tag == tag && dir->Owns(item)) {
        // Unlist reads the item's tag, so it has to run before Remove deletes the item. It changes
        // other directories only, so the indices of the loop over this one stay valid.
        for (uint32_t other = 0; other < ifds_.Count(); ++other) {
          if (other != d && !ifds_[other]->Owns(item))
            ifds_[other]->Unlist(item);
        }
      }
    }
    removed = dir->Remove(tag) || removed;
  }
  return removed;
}

uint16_t Parser::Field16(const uint8_t* p) const {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return swap_ ? SwapBytes16(v) : v;
}

uint32_t Parser::Field32(const uint8_t* p) const {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swap_ ? SwapBytes32(v) : v;
}

uint64_t Parser::Field64(const uint8_t* p) const {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return swap_ ? SwapBytes64(v) : v;
}

uint64_t Parser::ReadDirectory(uint64_t offset) {
  last_directory_cut_ = false;
  if (offset == 0 || seen_.count({base_, offset}) != 0)
    return 0;
  const uint64_t position = base_ + offset;
  if (position < base_ || position >= stream_size_ || ifds_.Count() >= kMaxDirectories)
    return 0;
  if (!WithinDecoderLimit(loaded_bytes_ + kDirectoryCost))
    return 0;
  if (!stream_->SetPos(position))
    return 0;
  const uint64_t entries = big_tiff_ ? stream_->ReadU64() : stream_->ReadU16();
  const bool short_count = stream_->IsEof();
  const uint64_t head = big_tiff_ ? 8 : 2;
  const uint64_t entry_size = big_tiff_ ? 20 : 12;
  // The bytes the directory claims, as far as the file goes: they must be its own.
  const uint64_t room = stream_size_ - position > head ? stream_size_ - position - head : 0;
  // In a classic file of 1000 bytes, a directory at 900 that gives 20 entries has room for 98
  // bytes, so 8 entries are claimed. Its end would be 900 + 2 + 96 + 4 = 1002 and is cut to 1000.
  const uint64_t claimed = std::min<uint64_t>(entries, room / entry_size);
  const uint64_t end =
      std::min<uint64_t>(position + head + claimed * entry_size + inline_size_, stream_size_);
  if (Occupied(position, end))
    return 0;
  // Recorded before the entries are parsed, so a SubIFDs value that leads back to this directory
  // or to one of its ancestors ends at once.
  seen_.insert({base_, offset});
  occupied_[{base_, position}] = end;
  loaded_bytes_ += kDirectoryCost;
  const uint32_t index = BeginDirectory(offset);
  const uint32_t parent = ifds_[index]->parent;
  if (short_count) {
    // The directory stays, empty and uncounted; its parent is current again so that the
    // entries that follow a SubIFDs tag still land in the parent.
    current_ = parent;
    last_directory_cut_ = true;
    return 0;
  }
  const bool suspicious = entries > kSuspiciousEntries;
  bool abort = false;
  bool added = false;
  uint32_t last_tag = 0;
  // The entries are read a block at a time: one seek and one read for many entries, instead
  // of a seek for each (the values of an entry move the stream elsewhere).
  constexpr uint64_t kEntriesPerRead = 256;
  uint8_t block[kEntriesPerRead * 20];
  uint64_t block_first = 0, block_count = 0;
  uint64_t e = 0;
  for (; e < claimed; ++e) {
    if (e >= block_first + block_count) {
      block_first = e;
      block_count = std::min(kEntriesPerRead, claimed - e);
      const uint64_t bytes = block_count * entry_size;
      // The position is computed from the entry number, not from where the stream stands, since
      // AddItem and nested directories have moved it. If the read fails, the items added so far
      // are kept.
      if (!stream_->SetPos(position + head + e * entry_size) ||
          stream_->Read(block, 1, bytes) != bytes)
        break;
    }
    const uint8_t* entry = block + (e - block_first) * entry_size;
    const uint16_t tag = Field16(entry);
    const uint16_t type = Field16(entry + 2);
    const uint64_t count = big_tiff_ ? Field64(entry + 4) : Field32(entry + 4);
    uint8_t field[8] = {};
    std::memcpy(field, entry + (big_tiff_ ? 12 : 8), inline_size_);
    if (type > 18) {
      abort = true;
      break;
    }
    // With more than 1024 entries, the first item added must have a tag of at most 576 and each
    // later one a larger tag than the one before. Skipped entries do not move last_tag.
    if (suspicious && (added ? tag <= last_tag : tag > 576)) {
      abort = true;
      break;
    }
    if (!AddItem(tag, type, count, field)) {
      // A value outside the stream or beyond the limit: the entry is skipped, and noted.
      IFD* skipping = ifds_[index];
      if (skipping->skipped_count++ == 0)
        skipping->skipped_tag = tag;
      continue;
    }
    added = true;
    last_tag = tag;
    if (tag == kSubIFDs) {
      IFDItem* item = ifds_[index]->Find(kSubIFDs);
      for (uint64_t i = 0; item != nullptr && i < item->count; ++i) {
        // The count runs over the whole file, not per list, so many lists together cannot exceed
        // the limit.
        if (++subifd_offsets_ > stream_size_)
          break;
        uint64_t v = item->GetUInt(i);
        // Follows the sub-directory and then the siblings its next offset names. The loop ends
        // because ReadDirectory returns 0 for a place already read. Since depth_ is raised only
        // around the call, siblings share one depth.
        while (v >= min_offset_ && v < stream_size_ && depth_ < kMaxDepth) {
          ++depth_;
          v = ReadDirectory(v);
          --depth_;
        }
        if (ifds_.Count() >= kMaxDirectories)
          break;
      }
    }
  }
  uint64_t next = 0;
  if (abort) {
    // A damaged directory keeps only the bytes read up to the entry that stopped it.
    occupied_[{base_, position}] = std::min(end, position + head + (e + 1) * entry_size);
  }
  // Nothing was added, so no sub-directory was read either, and the directory can go. Its place
  // stays in seen_ and occupied_, so it is not tried again. With at least one item the directory
  // is kept and counted, but its next offset is not read.
  if (abort && !added) {
    DropDirectory(index);
    current_ = parent;
    return 0;
  }
  const uint64_t next_at = position + head + entries * entry_size;
  // The bound on entries makes next_at usable: a huge BigTIFF count could wrap the product into a
  // small, plausible position.
  if (!abort && entries <= (stream_size_ / entry_size) && next_at < stream_size_ &&
      stream_->SetPos(next_at)) {
    next = big_tiff_ ? stream_->ReadU64() : stream_->ReadU32();
    if (stream_->IsEof())
      next = 0;
  }
  // The file ends inside the entries or the next directory's offset: it was cut there.
  last_directory_cut_ = !abort && (entries > claimed || next_at + inline_size_ > stream_size_);
  EndDirectory(next);
  ++ifd_count_;
  return next;
}

bool Parser::AddItem(uint16_t tag, uint16_t type, uint64_t count, const uint8_t field[8]) {
  const uint32_t element = IFDItem::ElementSize(type);
  // Sizes in 64 bits: a count whose byte size does not fit, or whose value does not lie
  // wholly inside the stream, cannot be read and the entry is skipped.
  uint64_t size;
  // The byte size decides where the values are: two SHORTs take 4 bytes and sit in a classic entry
  // itself, while three take 6 and the field is their offset.
  if (__builtin_mul_overflow(uint64_t{element}, count, &size))
    return false;
  uint64_t raw = 0;
  if (inline_size_ == 8) {
    std::memcpy(&raw, field, 8);
    if (swap_)
      raw = SwapBytes64(raw);
  } else {
    uint32_t r;
    std::memcpy(&r, field, 4);
    raw = swap_ ? SwapBytes32(r) : r;
  }
  uint8_t* block = nullptr;
  if (size > inline_size_) {
    const uint64_t at = base_ + raw;
    // Comparing size with the bytes left after `at` avoids the sum at + size, which could wrap.
    // The order matters, as the subtraction is valid only once `at` is known not to exceed
    // stream_size_.
    if (at < base_ || at > stream_size_ || size > stream_size_ - at)
      return false;
    if (!WithinDecoderLimit(loaded_bytes_ + size) || value_bytes_ + size > ValueBudget())
      return false;
    block = new (std::nothrow) uint8_t[size];
    if (block == nullptr)
      return false;
    size_t got = 0;
    if (stream_->SetPos(at))
      got = stream_->Read(block, 1, size);
    if (got < size)
      std::memset(block + got, 0, size - got);  // a short read leaves zeros, not garbage
    if (swap_)
      SwapElements(block, size, element, type);
    loaded_bytes_ += size;
    value_bytes_ += size;
  }
  IFDItem* item = new IFDItem(tag, type, count, raw);
  if (block != nullptr) {
    item->values = block;
  } else {
    // The field's bytes in file order are the values; each element is brought to host order.
    std::memset(item->inline_values, 0, sizeof(item->inline_values));
    // raw holds the whole field as one number, which differs from the value for short types. A
    // big-endian SHORT of 7 has the field 00 07 00 00: raw is 0x00070000, while the two bytes
    // copied here become 7.
    std::memcpy(item->inline_values, field, static_cast<size_t>(size));
    if (swap_)
      SwapElements(item->inline_values, size, element, type);
  }
  ifds_.At(current_)->Put(item);
  // The item is already in its directory when the hook runs, so an override can look it up there.
  OnItem(item);
  return true;
}

IFDItem* Parser::FindItem(int32_t ifd, uint16_t tag) const {
  if (ifd == -1) {
    for (uint32_t i = 0; i < ifds_.Count(); ++i) {
      if (IFDItem* item = ifds_[i]->Find(tag))
        return item;
    }
    return nullptr;
  }
  return ifds_.At(static_cast<uint32_t>(ifd))->Find(tag);
}

bool Parser::Occupied(uint64_t begin, uint64_t end) const {
  // The first range of this base that starts after `begin`, and the one before it.
  auto after = occupied_.upper_bound({base_, begin});
  // Recorded ranges of one base never overlap, so checking the two neighbours is enough. A range
  // starting exactly at `begin` counts as the one before. Ends are exclusive: next to [100, 130),
  // a directory may start at 130 but not at 129.
  if (after != occupied_.end() && after->first.first == base_ && after->first.second < end)
    return true;
  if (after == occupied_.begin())
    return false;
  const auto before = std::prev(after);
  return before->first.first == base_ && before->second > begin;
}

uint64_t Parser::ValueBudget() const {
  // A file of 1 MiB may load 16 MiB plus the 16 MiB slack, 32 MiB in all. Values stored inside
  // their entries do not count.
  return stream_size_ * kValueBytesPerFileByte + kValueSlack;
}

int32_t Parser::FindDirectory(uint64_t offset, uint64_t base) const {
  const auto at = directory_at_.find({base, offset});
  return at != directory_at_.end() ? static_cast<int32_t>(at->second) : -1;
}

void Parser::DropDirectory(uint32_t index) {
  IFD* dropped = ifds_.RemoveAt(index);
  const auto at = directory_at_.find({dropped->base, dropped->offset});
  if (at != directory_at_.end() && at->second == index)
    directory_at_.erase(at);
  delete dropped;
  if (index == ifds_.Count())
    return;
  // Directories after it moved down by one: index them again, the first of a place first.
  directory_at_.clear();
  // emplace leaves an existing key alone, so going upwards gives each place its lowest index, as
  // BeginDirectory does.
  for (uint32_t i = 0; i < ifds_.Count(); ++i)
    directory_at_.emplace(std::make_pair(ifds_[i]->base, ifds_[i]->offset), i);
}

bool Parser::IsTiled() const {
  return current_ < ifds_.Count() && ifds_[current_]->Find(kTileWidth) != nullptr;
}

template <typename T>
bool Parser::GetItem(int32_t ifd, uint16_t tag, T* out, uint32_t count, uint32_t first) const {
  const IFDItem* item = FindItem(ifd, tag);
  if (item == nullptr || first >= item->count)
    return false;
  const uint64_t left = item->count - first;
  // Fewer values than asked for still give true: with 3 values, first = 2 and count = 4, only
  // out[0] is written. The caller has to preset what it cannot do without.
  const uint32_t n = left < count ? static_cast<uint32_t>(left) : count;
  const uint16_t type = item->type;
  // Integers of the BigTIFF types (LONG8, SLONG8, IFD8) and IFD offsets read like LONG: the
  // offsets of BigTIFF strips are LONG8.
  const bool integer = (type >= 1 && type <= 12) || type == 13 || type >= 16;
  if (type == 2 || type == 7 || !integer)
    return true;
  const bool real = type == 5 || type == 10 || type == 11 || type == 12;
  for (uint32_t i = 0; i < n; ++i) {
    if (real) {
      const float v = item->GetReal(uint64_t{first} + i);
      if constexpr (std::is_floating_point_v<T>) {
        out[i] = static_cast<T>(v);
      } else {
        // Through a 64-bit integer, truncating toward zero; out of range values saturate.
        int64_t w = 0;
        // Converting a float outside the 64-bit range is undefined, so the limits lie just inside
        // 2^63. NaN fails all three comparisons and leaves 0.
        if (v >= 9.2e18f)
          w = INT64_MAX;
        else if (v <= -9.2e18f)
          w = INT64_MIN;
        else if (v == v)
          w = static_cast<int64_t>(v);
        out[i] = static_cast<T>(w);
      }
    } else {
      out[i] = static_cast<T>(item->GetUInt(uint64_t{first} + i));
    }
  }
  return true;
}

// The body of the GetItem template is in this source file only, so other files reach it through
// these typed wrappers.
bool Parser::GetItemU64(int32_t ifd,
                        uint16_t tag,
                        uint64_t* out,
                        uint32_t count,
                        uint32_t first) const {
  return GetItem(ifd, tag, out, count, first);
}
bool Parser::GetItemFloat(int32_t ifd,
                          uint16_t tag,
                          float* out,
                          uint32_t count,
                          uint32_t first) const {
  return GetItem(ifd, tag, out, count, first);
}
bool Parser::GetItemU32(int32_t ifd,
                        uint16_t tag,
                        uint32_t* out,
                        uint32_t count,
                        uint32_t first) const {
  return GetItem(ifd, tag, out, count, first);
}
bool Parser::GetItemInt(int32_t ifd,
                        uint16_t tag,
                        int32_t* out,
                        uint32_t count,
                        uint32_t first) const {
  return GetItem(ifd, tag, out, count, first);
}
bool Parser::GetCurItemFloat(uint16_t tag, float* out, uint32_t count, uint32_t first) const {
  return GetItem(static_cast<int32_t>(current_), tag, out, count, first);
}
bool Parser::GetCurItemU32(uint16_t tag, uint32_t* out, uint32_t count, uint32_t first) const {
  return GetItem(static_cast<int32_t>(current_), tag, out, count, first);
}
bool Parser::GetCurItemInt(uint16_t tag, int32_t* out, uint32_t count, uint32_t first) const {
  return GetItem(static_cast<int32_t>(current_), tag, out, count, first);
}

uint64_t Parser::GetItemU64Or(int32_t ifd, uint16_t tag, uint32_t first, uint64_t fallback) const {
  // Preset because GetItem also returns true for text and undefined types without writing
  // anything; the fallback is then still returned.
  uint64_t v = fallback;
  if (!GetItem(ifd, tag, &v, 1, first))
    return fallback;
  return v;
}

}  // namespace glib::Libtiff
