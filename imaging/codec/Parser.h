// Reader of the structure of a TIFF (TIFF 6.0) or BigTIFF file: the header, the chain of image
// file directories and the sub-directories that SubIFDs (330) point to, with every entry's
// values read at once into host byte order; typed queries on the entries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "imaging/base/Array.h"
#include "imaging/base/IFDItem.h"

class VStream;

namespace glib::Libtiff {

// One directory. Its items iterate as the tags below kSlots in ascending order (one item per
// tag) and then the larger tags in reading order. Memory follows the items: a directory
// without items holds no table, and the tag-indexed look-up table appears only once a
// directory holds enough items to justify it.
class IFD {
 public:
  static constexpr uint32_t kSlots = 576;
  // Items below kSlots from which look-ups go through a table instead of a search.
  static constexpr uint32_t kIndexFrom = 16;

  IFD(uint64_t base, uint64_t offset, uint32_t depth, uint32_t parent);
  ~IFD();
  IFD(const IFD&) = delete;
  IFD& operator=(const IFD&) = delete;

  // The item of a tag, or null.
  IFDItem* Find(uint16_t tag) const;
  // Takes the item (and its value block); replaces an earlier item of a tag below kSlots.
  void Put(IFDItem* item);
  // Lists an item that another directory owns: it is found here but never released here.
  void List(IFDItem* item);
  // Drops the item of a tag (every one for a tag of kSlots or above); true when one was
  // there. Owned items are released, listed ones only forgotten.
  bool Remove(uint16_t tag);
  // Detaches the item of a tag below kSlots without releasing it (the caller puts it back,
  // under another tag for instance); null when absent.
  IFDItem* Take(uint16_t tag);
  // Forgets a listed item without releasing it.
  void Unlist(const IFDItem* item);
  bool Owns(const IFDItem* item) const;
  uint32_t ItemCount() const;
  // Item `i` (below ItemCount()) in iteration order; never null.
  IFDItem* ItemAt(uint32_t i) const;

  uint64_t base;
  uint64_t offset;
  uint64_t next = 0;
  uint32_t depth;
  uint32_t parent;
  // The first entry skipped because its values could not be read (they lie past the end of
  // the file, or beyond the limits), and how many were; a reader reports the damage.
  uint16_t skipped_tag = 0;
  uint32_t skipped_count = 0;

 private:
  // Position in low_ of the first item whose tag is not below `tag`.
  size_t LowerBound(uint16_t tag) const;
  // Removes the first occurrence of the item from the lists; false when it is not there.
  bool Detach(const IFDItem* item);
  // Rebuilds index_ from low_ once low_ is large enough to want it.
  void Reindex();
  // Drops the item from listed_; true when it was listed.
  bool Forget(const IFDItem* item);
  // Releases a detached item: deleted when owned, forgotten when listed.
  void Release(IFDItem* item);
  static void Delete(IFDItem* item);

  std::vector<IFDItem*> low_;   // tags below kSlots, ascending, one per tag
  std::vector<IFDItem*> high_;  // tags from kSlots on, in reading order
  // With kIndexFrom items or more in low_: tag -> position in low_ plus one (0: absent).
  std::unique_ptr<uint16_t[]> index_;
  std::vector<const IFDItem*> listed_;  // items owned by another directory
};

class Parser {
 public:
  // Bounds that keep a small hostile file from costing unbounded stack or memory: sub-IFD
  // nesting and directories read in all.
  static constexpr uint32_t kMaxDepth = 16;
  static constexpr uint32_t kMaxDirectories = 65536;
  // Value bytes read in all, at most this many times the file's size plus kValueSlack: entries
  // may share a value (a colour map for every page), but thousands of entries that each name
  // the whole file must not cost thousands of copies of it.
  static constexpr uint64_t kValueBytesPerFileByte = 16;
  static constexpr uint64_t kValueSlack = uint64_t{16} << 20;

  explicit Parser(VStream* stream);
  virtual ~Parser();
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;

  // Reads the header and every directory from scratch; true when one was read at least, else
  // fault() says why.
  bool ReadAll();
  const char* fault() const { return fault_; }
  // After ReadAll: the offset of the next directory that the last one of the main chain names
  // past the end of the file (a file cut short), else 0.
  uint64_t cut_chain() const { return cut_chain_; }
  // How the main chain of directories ended after ReadAll, and where: at a next directory past
  // the end of the file (the offset), inside the last directory (its offset), or at a next
  // directory read before (the offset).
  enum class ChainEnd { kWhole, kPastEnd, kCutDirectory, kLoop };
  ChainEnd chain_end() const { return chain_end_; }
  uint64_t chain_end_offset() const { return chain_end_offset_; }
  bool ReadHeader();
  // Reads the directory at `offset` (relative to base) with its sub-IFD chains; returns the
  // offset of the next directory, 0 at the end, on damage and for a directory read before.
  // A directory whose bytes (count, entries, next offset) overlap those of one read before
  // with the same base is not read either: directories never share bytes, and refusing them
  // keeps the entries parsed in all below the file's size over 12. The offsets that SubIFDs
  // lists name are followed up to the file's size in all (each directory takes bytes of its
  // own), so that one list repeated by many entries does not walk it again and again.
  uint64_t ReadDirectory(uint64_t offset);

  virtual uint32_t BeginDirectory(uint64_t offset);
  virtual void EndDirectory(uint64_t next);
  // Appends an empty directory recorded at `offset` (through the two hooks above); the
  // current directory stays. Returns its index.
  uint32_t AppendDirectory(uint64_t offset);
  // Lists the item of directory `from` in directory `to` without handing over its ownership;
  // false when either index or the item is missing.
  bool ListItem(uint32_t from, uint32_t to, uint16_t tag);
  // Drops the item of `tag` from directory `ifd` (-1: from all), and every listing of the
  // dropped items elsewhere; true when one was dropped.
  bool RemoveItem(int32_t ifd, uint16_t tag);
  // Called for every item added; does nothing here.
  virtual void OnItem(IFDItem* item);

  // The item of `tag` in directory `ifd`, or with -1 the first in reading order. Throws
  // gen::genlib_out_of_range for another index past the directories.
  IFDItem* FindItem(int32_t ifd, uint16_t tag) const;
  // The directory at `offset` from `base` read with the given byte order (an embedded TIFF's):
  // the one read before at that place, else read now; its index or -1. Base and byte order
  // are the file's again afterwards.
  int32_t ReadDirectoryAt(uint64_t base, uint64_t offset, bool big_endian);
  // Index of the directory read at this offset and base, or -1.
  int32_t FindDirectory(uint64_t offset, uint64_t base) const;
  bool IsTiled() const;

  // Up to `count` values from value index `first` of the tag, converted; false when the tag
  // is absent or `first` is not below its count. ASCII, UNDEFINED and other types than 1..12
  // give true without values.
  bool GetItemU64(int32_t ifd, uint16_t tag, uint64_t* out, uint32_t count, uint32_t first) const;
  bool GetItemFloat(int32_t ifd, uint16_t tag, float* out, uint32_t count, uint32_t first) const;
  bool GetItemU32(int32_t ifd, uint16_t tag, uint32_t* out, uint32_t count, uint32_t first) const;
  bool GetItemInt(int32_t ifd, uint16_t tag, int32_t* out, uint32_t count, uint32_t first) const;
  bool GetCurItemFloat(uint16_t tag, float* out, uint32_t count, uint32_t first) const;
  bool GetCurItemU32(uint16_t tag, uint32_t* out, uint32_t count, uint32_t first) const;
  bool GetCurItemInt(uint16_t tag, int32_t* out, uint32_t count, uint32_t first) const;
  uint64_t GetItemU64Or(int32_t ifd, uint16_t tag, uint32_t first, uint64_t fallback) const;

  bool big_tiff() const { return big_tiff_; }
  bool big_endian() const { return big_endian_; }
  bool swap() const { return swap_; }
  const uint8_t* header() const { return header_; }
  uint64_t first_ifd() const { return first_ifd_; }
  uint64_t base() const { return base_; }
  void set_base(uint64_t base) { base_ = base; }
  void set_strict_version(bool strict) { strict_version_ = strict; }
  uint32_t current() const { return current_; }
  void set_current(uint32_t index) { current_ = index; }
  uint32_t ifd_count() const { return ifd_count_; }
  uint32_t chain_length() const { return chain_length_; }
  uint32_t directory_count() const { return ifds_.Count(); }
  IFD* directory(uint32_t index) const { return ifds_.At(index); }
  VStream* stream() const { return stream_; }

 protected:
  template <typename T>
  bool GetItem(int32_t ifd, uint16_t tag, T* out, uint32_t count, uint32_t first) const;
  // Reads the entry's value and adds the item to the current directory; false when the
  // value cannot be had (then no item is added).
  bool AddItem(uint16_t tag, uint16_t type, uint64_t count, const uint8_t field[8]);
  // True when [begin, end) shares a byte with a directory read before with the current base.
  bool Occupied(uint64_t begin, uint64_t end) const;
  // Value bytes the file may have read in all (see kValueBytesPerFileByte).
  uint64_t ValueBudget() const;
  // Deletes directory `index` and keeps the look-up by place in step.
  void DropDirectory(uint32_t index);
  // A field of an entry read into memory, in host order.
  uint16_t Field16(const uint8_t* p) const;
  uint32_t Field32(const uint8_t* p) const;
  uint64_t Field64(const uint8_t* p) const;

  bool big_tiff_ = false;
  bool big_endian_ = false;
  bool strict_version_ = true;
  bool swap_ = false;
  uint8_t header_[8] = {};
  uint64_t first_ifd_ = 0;
  VStream* stream_;
  gen::array_ptr<IFD> ifds_{64, 32, 1};
  std::set<std::pair<uint64_t, uint64_t>> seen_;  // (base, offset) of every directory read
  // (base, offset) -> index of the first directory recorded there, for FindDirectory.
  std::map<std::pair<uint64_t, uint64_t>, uint32_t> directory_at_;
  uint64_t next_ifd_ = 0;
  uint64_t base_ = 0;
  uint32_t current_ = 0;
  uint32_t min_offset_ = 8;
  uint32_t inline_size_ = 4;
  uint32_t depth_ = 0;
  uint32_t chain_length_ = 0;
  uint32_t ifd_count_ = 0;
  uint64_t stream_size_ = 0;
  uint64_t loaded_bytes_ = 0;    // value bytes and directory slots held, against the limit
  uint64_t value_bytes_ = 0;     // value bytes read, against kValueBytesPerFileByte
  uint64_t subifd_offsets_ = 0;  // SubIFDs values followed, against the file's size
  // The bytes of every directory read: (base, first byte) -> end, in stream positions.
  std::map<std::pair<uint64_t, uint64_t>, uint64_t> occupied_;
  const char* fault_ = nullptr;  // why the last ReadAll found no directory
  uint64_t cut_chain_ = 0;
  ChainEnd chain_end_ = ChainEnd::kWhole;
  uint64_t chain_end_offset_ = 0;
  // The last directory read ends past the end of the file.
  bool last_directory_cut_ = false;
};

}  // namespace glib::Libtiff
