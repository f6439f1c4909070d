// The in-memory set-up of camera files that the reader runs: per-maker directory rewriting
// (Kodak, Phase One), maker-note thumbnails and SetupCameraRaw.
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
#include "imaging/codec/MetadataExtractor.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/camera/CameraColor.h"
#include "imaging/tiff/camera/CameraSetupTools.h"
#include "imaging/tiff/decode/OldJpegStream.h"

namespace glib::Libtiff {

using namespace camera_setup;

namespace {

// Kodak: per-model rewriting; true when the model's tests passed.
bool SetupKodak(Parser& p, CameraFields* f, int32_t* raw) {
  // Each case tests the directories before it changes them, and sets raw to the index of the
  // directory to decode. The model is copied because one case rewrites f->model.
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
      // Reading values[6] needs a text of at least seven bytes; an 'H' there selects width 512,
      // other texts 256, and without such a text the stored width stays.
      if (text != nullptr && text->type == 2 && text->count > 6) {
        width = text->values[6] == 'H' ? 512 : 256;
      }
      // The data start width + 1 bytes after the stored offset: offset 1000 with width 512 gives
      // 1513.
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
      // The two models differ in their test: 0xDC40 needs a stored Photometric of 0, a missing one
      // reading as 1 and failing, while 0xDC50 needs a CFA directory.
      if (dirs < 2 || (dc40 ? Value(p, 1, kPhotometric, 1) != 0 : !IsCfa(p, 1))) {
        return false;
      }
      // Also keeps the subtraction for the byte count below from wrapping.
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
      // The JPEG form has half the rows, 488 for 976, and three samples. Compression is read, not
      // set, so both forms keep their stored value.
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
      // Turns a YCbCr directory into an uncompressed CFA one and marks it with kKodakYCbCr, so
      // that the original kind of data can still be told once Photometric is overwritten.
      auto ycbcr_coded = [&](int32_t d) {
        SetItem(p, d, kPhotometric, kCfa);
        SetItem(p, d, kCompression, 1);
        SetItem(p, d, kKodakYCbCr, 1);
        f->big_endian_samples = 0;
      };
      bool ok = false;
      const int32_t found = FindRawDirectory(p);
      // The found directory is either YCbCr (Photometric 6) or CFA; with anything else ok stays
      // false and raw is not set here.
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
        // The raw directory takes over directory 0's orientation when it has none of its own.
        if (Item(p, found, kOrientation) == nullptr && Item(p, 0, kOrientation) != nullptr) {
          SetItem(p, found, kOrientation, Value(p, 0, kOrientation, 1));
        }
      }
      // Directory 0 is tested on its own account, whatever the search found. If it was already
      // rewritten above, its Compression is 1 and it no longer matches.
      if (Value(p, 0, kNewSubfileType, 0) == 1 && Value(p, 0, kBits, 0) == 12 &&
          Value(p, 0, kCompression, 0) == 65000 && Value(p, 0, kPhotometric, 0) == 6) {
        ycbcr_coded(0);
        f->model = 0xDC000C;
        ok = true;
      }
      return ok;
    }
    case 0xDC460D:
      // Directory 2 holds the raw data, so three directories are required, and directory 0 must
      // carry the kKodakYCbCr tag.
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
      // Both tags must be present in directory 1 and hold 0.
      if (dirs < 2 || Item(p, 1, kPhotometric) == nullptr || Value(p, 1, kPhotometric, 1) != 0 ||
          Item(p, 1, kNewSubfileType) == nullptr || Value(p, 1, kNewSubfileType, 1) != 0) {
        return false;
      }
      // Elements 4 and 12 are read next, so the item must be of type LONG with at least 13 values.
      if (layout == nullptr || layout->type != 4 || layout->count <= 12) {
        return false;
      }
      uint64_t strip = layout->GetUInt(12) + layout->GetUInt(4);
      // The defaults agree with each other: 2608 * 1950 * 3 / 2 = 7628400 bytes, 12 bits being one
      // and a half bytes per sample. Sizes from Exif get their count by the same rule.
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
      // In the CFA colour codes 0 is red, 1 green and 2 blue, so the 2 x 2 cell reads blue, green
      // over green, red.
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
  // The tags are collected before the first is listed, so ListItem never runs during the walk over
  // the directory.
  std::set<uint16_t> tags;
  for (uint32_t i = 0; i < first->ItemCount(); ++i) {
    const IFDItem* item = first->ItemAt(i);
    // Items that directory 0 merely lists are passed over; only those it owns are taken.
    if (item->tag > 0x7FFF && first->Owns(item)) {
      tags.insert(item->tag);
    }
  }
  for (const uint16_t tag : tags) {
    (void)p.ListItem(0, exif, tag);
  }
}

// Phase One: the raw directory is the Exif directory, read as the last one.
bool SetupPhaseOne(Parser& p, CameraFields* f, int32_t* raw) {
  // Checks the Exif tag, the Exif directory, the maker's record and the row offsets in turn, and
  // changes tags only once they have all passed.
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
  // One 32-bit offset per raw row, read in a single block in the file's byte order.
  std::vector<uint8_t> rows(size_t{rec.raw_height} * 4);
  if (!ReadAt(p, start + rec.strip_offset, rows.data(), rows.size())) {
    return false;
  }
  const uint64_t size = FileSize(p);
  std::vector<uint32_t> offsets(rec.raw_height), counts(rec.raw_height);
  for (uint32_t i = 0; i < rec.raw_height; ++i) {
    // Added in 64 bits, so a large row offset cannot wrap round into the file and pass the test.
    const uint64_t offset = uint64_t{Word32(rows.data() + size_t{i} * 4, big)} + rec.data_offset;
    if (offset >= size || offset > 0xFFFFFFFFu) {
      return false;  // a row outside the file
    }
    offsets[i] = static_cast<uint32_t>(offset);
  }
  for (uint32_t i = 0; i < rec.raw_height; ++i) {
    // A row's byte count is the distance to the next row: offsets 1000 and 1600 give 600. The last
    // row has no successor and gets 65535.
    counts[i] = i + 1 < rec.raw_height ? offsets[i + 1] - offsets[i] : 0xFFFF;
  }
  const int32_t d = DirCount(p) - 1;
  SetItemData(p, d, kStripOffsets, 4, offsets.data(), offsets.size());
  SetItemData(p, d, kByteCounts, 4, counts.data(), counts.size());
  SetItem(p, d, kWidth, rec.raw_width);
  SetItem(p, d, kLength, rec.raw_height);
  // Each row is its own strip, matching the per-row offsets and counts.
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
  // Keeps the parsed record as raw bytes under tag 1 of directory 0; whoever reads it back must
  // use the same PhaseOneRecord layout.
  SetItemData(p, 0, 1, 7, &rec, sizeof(rec));
  *raw = d;
  return true;
}

}  // namespace

namespace {

// A thumbnail held by a maker-note directory: position (absolute) and length in the file.
struct Thumbnail {
  // Counted from the start of the file, unlike the offsets stored in items, which are relative to
  // a base.
  uint64_t position = 0;
  uint64_t length = 0;
};

// Turns an offset relative to the directory's base into a file position and accepts it only if the
// whole range lies in the file; out is untouched on failure.
bool ThumbnailInFile(const Parser& p,
                     const IFD* dir,
                     uint64_t offset,
                     uint64_t length,
                     Thumbnail* out) {
  const uint64_t size = FileSize(p);
  const uint64_t at = dir->base + offset;
  // The second test catches a wrapped sum. The last subtracts instead of adding, so it cannot
  // overflow: with size 1000 and position 900, length 101 exceeds the 100 bytes left.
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
  // Up to four UNDEFINED bytes are stored in the item itself, so its value would not be an offset.
  if (item == nullptr || item->type != 7 || item->count <= 4) {
    return false;  // inline data hold no thumbnail
  }
  return ThumbnailInFile(p, p.directory(static_cast<uint32_t>(note)), item->value, item->count,
                         out);
}

// Directory 1, appended when the file has only one.
int32_t SecondDirectory(Parser& p) {
  // A loop, so that even a file without directories ends up with index 1.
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
  // Item 129 is preferred; otherwise items 136 and 137 give offset and length. The presence of 136
  // is tested because its default, 0, would be a valid offset, whereas a missing length reads as 0
  // and is refused.
  if (!UndefinedThumbnail(p, note, 129, &t)) {
    const uint64_t offset = Value(p, note, 136, 0), length = Value(p, note, 137, 0);
    if (Item(p, note, 136) == nullptr ||
        !ThumbnailInFile(p, p.directory(static_cast<uint32_t>(note)), offset, length, &t)) {
      return;
    }
  }
  // ThumbnailInFile has refused lengths below 2, so head[0] and head[1] exist.
  std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(t.length, kThumbnailHead)));
  // The second byte of a JPEG start marker must be right; the first is allowed to differ and is
  // dealt with below.
  if (!ReadAt(p, t.position, head.data(), head.size()) || head[1] != 0xD8) {
    return;
  }
  const uint64_t base = p.base();
  // Item offsets count from the parser's base, so the file position is converted back and capped
  // to 32 bits.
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
    // Directory 1 needs the size from the repaired head; without it the function returns before
    // adding or changing a directory.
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
  // Unlike the Minolta case, the bytes are not checked for a JPEG marker.
  if (note < 0 || !UndefinedThumbnail(p, note, 256, &t)) {
    return;
  }
  const int32_t d = SecondDirectory(p);
  // Stored relative to the parser's base, as the thumbnail position is absolute.
  SetItem(p, d, kJpegIf, std::min<uint64_t>(t.position - p.base(), 0xFFFFFFFFu));
  SetItem(p, d, kJpegIfLength, std::min<uint64_t>(t.length, 0xFFFFFFFFu));
  SetItem(p, d, kBits, 8);
  SetItem(p, d, kSamples, 3);
  SetItem(p, d, kPhotometric, 6);
  SetItem(p, d, kCompression, 7);
}

}  // namespace

// Identifies the camera, then rewrites the directories in memory so that one of them describes the
// raw data in the terms the converters expect. A maker's case that fails its tests before choosing
// leaves raw at -1, which also skips the closing pass over the other directories.
void SetupCameraRaw(Parser& p, CameraFields* f) {
  // Both stay -1 when no camera is identified, and are stored in that form.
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
  // Without directories, maker or model the switch gets -1 and changes nothing.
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
          // Back to -1, so the closing pass does not treat the found directory as raw.
          raw = -1;
          break;
        }
        Preview(p, 1);
        break;
      }
      if (Value(p, raw, kCompression, 1) == 34713) {
        // The stored bit depth is saved under tag 204 before it is overwritten: a 12-bit file ends
        // with 12 in tag 204 and 16 in kBits.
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
      // For this model directory 0 only has to pass the CFA test; the raw data are taken from
      // directory 2.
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
        // The raw image is described in directory 1, which is added when the file has just one.
        if (dirs < 2) {
          AppendEmptyDirectory(p);
        }
        SetItem(p, 1, kNewSubfileType, 0);
        SetItem(p, 1, kWidth, ds ? 4082 : 2496);
        SetItem(p, 1, kLength, ds ? 2718 : 1662);
        SetItem(p, 1, kRowsPerStrip, ds ? 2718 : 1662);
        SetItem(p, 1, kCompression, 7);
        SetItemData(p, 1, kStripOffsets, 4, &offset, 1);
        // Cannot wrap: the marker was read at this offset, so the file reaches beyond it.
        const uint32_t rest = static_cast<uint32_t>(size - offset);
        SetItemData(p, 1, kByteCounts, 4, &rest, 1);
        SetItem(p, 1, kBits, 16);
        SetItem(p, 1, kSamples, 1);
        SetItem(p, 1, kPhotometric, kCfa);
        break;
      }
      // Tag 50648 in the fourth directory is the sign that it holds the raw data.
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
      // The Exif listing is added only when the model's tests passed, and not for 0xDC0850.
      if (SetupKodak(p, f, &raw) && f->model != 0xDC0850) {
        AddKodakExifDirectory(p);
      }
      break;
    case kMakerLeaf:
      // The presence of tag 34310 is the whole test; without it directory 0 stays unchanged.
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
      // The file must open with a zero byte and "MRM", followed by the length of the header
      // blocks.
      if (!ReadU32At(p, 0, p.big_endian(), &tag) || tag != 0x004D524D ||
          !ReadU32At(p, 4, p.big_endian(), &data_start)) {
        break;
      }
      // The length leaves out the 8 bytes just read: 1000 puts the raw data at 1008.
      const uint64_t strip = uint64_t{data_start} + 8;
      if (strip >= size) {
        break;  // the raw data would start past the end of the file
      }
      // The old byte counts stay removed; the offsets are set anew below.
      if (model == 0x304) {
        RemoveItem(p, 0, kStripOffsets);
        RemoveItem(p, 0, kByteCounts);
      }
      raw = 0;
      SetItem(p, 0, kNewSubfileType, 0);
      const uint32_t strip32 = static_cast<uint32_t>(strip - p.base());
      SetItemData(p, 0, kStripOffsets, 4, &strip32, 1);
      // Walks the blocks between the file header and the raw data. Each has an 8-byte head, so a
      // block at 8 with length 100 is followed by one at 116. The position grows by at least 8
      // each time, which ends the loop even on zero lengths, and 64 bits keep a huge length from
      // wrapping.
      for (uint64_t pos = 8; pos + 8 <= strip;) {
        uint8_t b[8];
        if (!ReadAt(p, pos, b, 8)) {
          break;
        }
        const uint32_t block = Word32(b, true);
        const uint32_t length = Word32(b + 4, true);
        uint8_t prd[12];
        // The block named "PRD" holds the sensor size, length before width, in big-endian order.
        if (block == 0x00505244 && ReadAt(p, pos + 8, prd, 12)) {
          SetItem(p, 0, kLength, Word16(prd + 8, true));
          SetItem(p, 0, kWidth, Word16(prd + 10, true));
        }
        pos += 8 + uint64_t{length};
      }
      // Set after the walk, because the PRD block may have replaced the length.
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
      // The letters "RO" stand in either order depending on the file's byte order, so an 'R' in
      // the third or the fourth byte is accepted.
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
        // Made even so that it splits into two equal strips: 1961 becomes 1962.
        const uint64_t length = (Value(p, 0, kLength, 0) + 1) & ~uint64_t{1};
        // Bytes of half the rows, packed at 12 bits: a width of 2000 takes 3000 bytes per row.
        const uint64_t half = length / 2 * ((width * 12 + 7) / 8);
        const uint64_t first = Value(p, 0, kStripOffsets, 0);
        // Each part is compared with the size first, so that their sum cannot wrap. On failure raw
        // is already 0, so the closing pass still runs, but the thumbnail is skipped.
        if (first > size || half > size || first + half > size) {
          break;
        }
        SetItem(p, 0, kLength, length);
        // Two strips of half the rows each, the second following directly on the first.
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
      // The header's offset counts from the start of the file; one before the base becomes 0
      // instead of wrapping.
      uint64_t strip = rec.data_offset >= p.base() ? rec.data_offset - p.base() : 0;
      if (rec.super_ccd_width != 0) {
        // Skips the margins at two bytes per sample: width 4000, top 2 and left 10 give 16020
        // bytes. This uses the width as parsed, so it must come before the doubling below.
        strip += (uint64_t{rec.raw_width} * rec.top_margin + rec.left_margin) * 2;
      }
      uint32_t raw_width = rec.raw_width;
      if (rec.super_ccd_width != 0 && rec.second_frame && rec.layout) {
        raw_width *= 2;
      }
      // An offset past the end is cut to the file size rather than refused.
      const uint32_t strip32 = static_cast<uint32_t>(strip < size ? strip : size);
      SetItemData(p, 0, kStripOffsets, 4, &strip32, 1);
      SetItem(p, 0, kWidth, raw_width);
      SetItem(p, 0, kLength, rec.rows);
      SetItem(p, 0, kRowsPerStrip, rec.rows);
      // The record is stored with the doubled width, so that it agrees with the width tag.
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
        // Needs both the maker's private record and a tag 330 somewhere in the file; otherwise the
        // found directory is given up.
        if (!ReadSonyPrivate(p, model, &rec) || p.FindItem(-1, 330) == nullptr) {
          raw = -1;
          break;
        }
        SetItemData(p, 0, 0, 7, &rec, sizeof(rec));
        SetItem(p, raw, kCompression, 1);
        // Two models have more rows than their tag says: for 0x705 a length of 2600 becomes 2608.
        const uint64_t extra = model == 0x705 ? 8 : (model == 0x706 ? 4 : 0);
        if (extra != 0) {
          SetItem(p, raw, kLength, Value(p, raw, kLength, 0) + extra);
          // Reads the length just written, so the extra rows are included.
          SetItem(p, raw, kRowsPerStrip, Value(p, raw, kLength, 0));
        }
      } else if (model == 0x702 || model == 0x708) {
        // These models are set up from a fixed position, and only when directory 0 has neither
        // strip nor tile offsets of its own.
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
        // The first value of tag 330 is used as the position of the raw samples themselves, not of
        // a directory.
        const uint64_t offset = sub->GetUInt(0);
        if (offset >= size) {
          break;
        }
        raw = 0;
        SetItem(p, 0, kNewSubfileType, 0);
        SetItem(p, 0, kStripOffsets, offset);
        // The size from the private record replaces the stored one, which was needed for the test
        // above.
        SetItem(p, 0, kWidth, rec.width);
        SetItem(p, 0, kLength, rec.height);
        SetItem(p, 0, kPhotometric, kCfa);
        SetItem(p, 0, kCompression, 1);
        SetItem(p, 0, kBits, 16);
        SetItem(p, 0, kSamples, 1);
        SetItemData(p, 0, 0, 7, &rec, sizeof(rec));
        f->big_endian_samples = 0;
        for (int32_t d = 1; d < DirCount(p); ++d) {
          // Bit 0 marks a reduced-size image; the first such directory takes over directory 0's
          // JPEG position, and the search ends there.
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
      // Without a standard width tag, tags 2 and 3 supply width and length. No raw directory is
      // chosen, so the closing pass is skipped.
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
          // RGB directories other than the raw one are handed to Preview.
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
    // Counts the directories again, since some may have been appended since dirs was taken. A
    // directory with a subfile tag of either kind keeps it.
    for (int32_t d = 0; d < DirCount(p); ++d) {
      if (d != raw && Item(p, d, kNewSubfileType) == nullptr &&
          Item(p, d, kSubfileType) == nullptr) {
        SetItem(p, d, kNewSubfileType, 254);
      }
    }
  }
  (void)kPlanar;
  // The steps above may have moved the parser's current directory, so the caller gets it back at
  // 0, as on the early return.
  p.set_current(0);
}

}  // namespace glib::Libtiff
