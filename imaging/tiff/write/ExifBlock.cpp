/*
 * Moves directories from a parsed source into a new EXIF block or into a page that is being
 * written. Plain tags are copied as items. A sub-directory is first written as a small TIFF in
 * memory, stripped of its header and handed to the outer writer as a block item, whose offsets are
 * adjusted when that writer puts out its directory. The parser is shared by these steps and may
 * read further directories while pointers are followed. A sub-directory that cannot be resolved is
 * skipped and the rest goes on.
 */
#include "imaging/tiff/write/ExifBlock.h"

#include <vector>

#include "imaging/base/Array.h"
#include "imaging/base/GenError.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/write/Writer.h"

namespace glib::Libtiff {

namespace {

constexpr uint32_t kExifPointer = 34665;
constexpr uint32_t kGpsPointer = 34853;
constexpr uint32_t kInteropPointer = 40965;
constexpr uint32_t kPointerTags[3] = {kExifPointer, kInteropPointer, kGpsPointer};
constexpr uint64_t kBlockStep = 65535;

// The directory a one-value LONG pointer item leads to: the one read at that offset, else
// read now; -1 when there is none.
int32_t FollowPointer(Parser& source, const IFDItem* item) {
  if (item == nullptr || item->type != 4 || item->count != 1) {
    return -1;
  }
  const uint64_t offset = item->GetUInt(0);
  const uint64_t size = source.stream()->GetSize();
  if (offset == 0 || source.base() + offset >= size) {
    return -1;
  }
  int32_t index = source.FindDirectory(offset, source.base());
  if (index < 0) {
    // Reading a directory can change which one is current, so the parser's choice is saved and put
    // back for the caller.
    const uint32_t keep = source.current();
    source.ReadDirectory(offset);
    source.set_current(keep);
    index = source.FindDirectory(offset, source.base());
  }
  return index;
}

// The first directory of the source that has the tag, or -1.
int32_t FirstWith(const Parser& source, uint32_t tag) {
  for (uint32_t i = 0; i < source.directory_count(); ++i) {
    if (source.directory(i)->Find(static_cast<uint16_t>(tag)) != nullptr) {
      return static_cast<int32_t>(i);
    }
  }
  return -1;
}

// Writes directory `index` of the source as a classic TIFF in memory and returns its bytes
// after the 8-byte header. Inside an Exif directory the Interoperability pointer becomes a
// directory block of its own, so that its offset is relocated with the block.
bool DirectoryBlock(Parser& source,
                    int32_t index,
                    bool little_endian,
                    bool nest_interop,
                    std::vector<uint8_t>* out) {
  VMemStream stream(nullptr, nullptr, nullptr, kBlockStep, kBlockStep);
  Writer writer(nullptr, &stream, false, little_endian, false, false, nullptr);
  if (!writer.Open()) {
    return false;
  }
  IFD* ifd = source.directory(static_cast<uint32_t>(index));
  for (uint32_t i = 0; i < ifd->ItemCount(); ++i) {
    const IFDItem* item = ifd->ItemAt(i);
    // A plain copy would carry an offset that is valid in the source alone, so the pointer is
    // rebuilt or dropped. The nested call passes false, which limits the recursion to one level.
    if (nest_interop && item->tag == kInteropPointer) {
      const int32_t interop = FollowPointer(source, item);
      std::vector<uint8_t> nested;
      if (interop >= 0 && interop != index &&
          DirectoryBlock(source, interop, little_endian, false, &nested) && !nested.empty()) {
        writer.SetData(kInteropPointer, 4, nested.data(), nested.size());
      }
      continue;
    }
    writer.CopyItem(*item);
  }
  if (writer.item_count() == 0) {
    return false;
  }
  if (!writer.AppendDirectory() || !writer.WriteDirectory().ok() || stream.HasError() ||
      stream.GetSize() <= 8) {
    return false;
  }
  // The directory was written at offset 8, right behind the header, so offset 8 now means the
  // first byte of the block. Placed at position 1000, an offset of 26 later becomes 1018.
  out->assign(stream.GetBuffer() + 8, stream.GetBuffer() + stream.GetSize());
  return true;
}

}  // namespace

// The pointer tags are not listed, because their directories travel as blocks and not as plain
// values.
bool IsExifCopiedTag(uint32_t tag) {
  switch (tag) {
    case 274:
    case 531:
    case 282:
    case 283:
    case 296:
    case 306:
    case 270:
    case 271:
    case 272:
    case 305:
    case 315:
      return true;
    default:
      return false;
  }
}

EXIFBuild::EXIFBuild()
    : stream_(std::make_unique<VMemStream>(nullptr, nullptr, nullptr, kBlockStep, kBlockStep)) {}

EXIFBuild::~EXIFBuild() = default;

// The two kinds of exception caught here end in a closed stream and false. Use GetData or
// DetachData only after true, since BuildBlock can also fail with part of the block written.
bool EXIFBuild::Build(Parser& source, bool with_thumbnail) {
  try {
    return BuildBlock(source, with_thumbnail);
  } catch (const gen::genlib_error&) {
    stream_->Close();
    return false;
  } catch (const std::bad_alloc&) {
    stream_->Close();
    return false;
  }
}

namespace {

// The items of the first directory that an EXIF block carries over.
void CopyExifItems(const IFD& first, Writer& writer) {
  for (uint32_t i = 0; i < first.ItemCount(); ++i) {
    const IFDItem* item = first.ItemAt(i);
    if (IsExifCopiedTag(item->tag)) {
      writer.CopyItem(*item);
    }
  }
}

}  // namespace

bool EXIFBuild::BuildBlock(Parser& source, bool with_thumbnail) {
  if (source.directory_count() == 0 && !source.ReadAll()) {
    return false;
  }
  if (source.directory_count() == 0) {
    return false;
  }
  // Drops the result of an earlier Build, so that the builder can be used again.
  stream_->Close();
  Writer writer(nullptr, stream_.get(), false, true, false, false, nullptr);
  if (!writer.Open()) {
    return false;
  }
  IFD* first = source.directory(0);
  CopyExifItems(*first, writer);
  for (uint32_t tag : kPointerTags) {
    // The pointer may stand in any directory read so far, while CopyExifBlock looks for it in the
    // first one alone.
    const int32_t holder = FirstWith(source, tag);
    if (holder < 0) {
      continue;
    }
    const int32_t index = FollowPointer(
        source, source.directory(static_cast<uint32_t>(holder))->Find(static_cast<uint16_t>(tag)));
    std::vector<uint8_t> block;
    if (index < 0 || !DirectoryBlock(source, index, true, tag == kExifPointer, &block)) {
      continue;
    }
    OnDirectory(writer, tag);
    writer.SetData(tag, 4, block.data(), block.size());
  }
  // The hook runs before AppendDirectory, so tags that an override adds are counted when room is
  // reserved.
  OnDirectory(writer, 254);
  if (writer.item_count() != 0) {
    if (!writer.AppendDirectory() || !writer.WriteDirectory().ok()) {
      return false;
    }
  }
  if (with_thumbnail && first->next != 0) {
    // The link to the next directory is wrapped in a LONG item, so that FollowPointer can resolve
    // it like a pointer tag.
    IFDItem pointer(0, 4, 1, first->next);
    const int32_t index = FollowPointer(source, &pointer);
    if (index >= 0) {
      const IFD* thumb = source.directory(static_cast<uint32_t>(index));
      const IFDItem* where = thumb->Find(513);
      const IFDItem* length = thumb->Find(514);
      if (where != nullptr && length != nullptr) {
        const uint64_t offset = source.base() + where->GetUInt(0);
        const uint64_t n = length->GetUInt(0);
        VStream* in = source.stream();
        const uint64_t size = in->GetSize();
        std::vector<uint8_t> bytes;
        // Comparing n with size - offset avoids a sum that could overflow: size 1000 and offset
        // 900 allow up to 100 bytes.
        if (offset < size && n != 0 && n <= size - offset && n < (uint64_t{1} << 31)) {
          bytes.resize(static_cast<size_t>(n));
          if (!in->SetPos(offset) || in->Read(bytes.data(), 1, bytes.size()) != bytes.size()) {
            bytes.clear();
          }
        }
        if (!bytes.empty()) {
          // The thumbnail's data goes to the end of the new block. The copied item 513 still holds
          // the source's offset, so SetValue has to come after the copy loop to replace it with
          // the new one.
          stream_->Seek(0, 2);
          const uint64_t at = stream_->Tell();
          stream_->Write(bytes.data(), 1, bytes.size());
          for (uint32_t i = 0; i < thumb->ItemCount(); ++i) {
            writer.CopyItem(*thumb->ItemAt(i));
          }
          writer.SetValue(513, 4, at);
          OnDirectory(writer, 254);
          OnDirectory(writer, 1);
          if (!writer.AppendDirectory() || !writer.WriteDirectory().ok()) {
            return false;
          }
        }
      }
    }
  }
  return !stream_->HasError();
}

bool EXIFBuild::GetData(const uint8_t** data, size_t* size) const {
  if (stream_->GetSize() == 0) {
    return false;
  }
  *data = stream_->GetBuffer();
  *size = static_cast<size_t>(stream_->GetSize());
  return true;
}

// The size is read before Detach, which takes the buffer out of the stream.
bool EXIFBuild::DetachData(uint8_t** data, size_t* size) {
  if (stream_->GetSize() == 0) {
    return false;
  }
  *size = static_cast<size_t>(stream_->GetSize());
  *data = stream_->Detach();
  return true;
}

// Items and nested blocks are copied into the writer, so the caller may free the block afterwards.
// Items copied before an error stay in the writer.
ERetcode CopyExifBlock(Writer& writer, const uint8_t* block, size_t size) {
  try {
    if (block == nullptr || size == 0) {
      return kBADI;
    }
    VMemStream stream(const_cast<uint8_t*>(block), size);
    Parser source(&stream);
    if (!source.ReadAll() || source.directory_count() == 0) {
      return kBADI;
    }
    IFD* first = source.directory(0);
    CopyExifItems(*first, writer);
    for (uint32_t tag : kPointerTags) {
      const int32_t index = FollowPointer(source, first->Find(static_cast<uint16_t>(tag)));
      std::vector<uint8_t> nested;
      // Index 0 is the directory being copied, so a pointer back to it is dropped. The nested
      // block is made in the writer's byte order, because RelocateBlock will read it in that
      // order.
      if (index < 0 || index == 0 ||
          !DirectoryBlock(source, index, writer.little_endian(), tag == kExifPointer, &nested)) {
        continue;
      }
      writer.SetData(tag, 4, nested.data(), nested.size());
    }
    return kRCOK;
  } catch (const gen::genlib_out_of_memory&) {
    return kOMEM;
  } catch (const std::bad_alloc&) {
    return kOMEM;
  } catch (const gen::genlib_error&) {
    return kBADA;
  }
}

}  // namespace glib::Libtiff
