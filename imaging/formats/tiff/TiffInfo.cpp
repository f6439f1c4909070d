/*
 * Fills a TIFInfo from the directories of a TIFF file without decoding its rows. GetTIFFileInfo
 * runs FileInfo, which parses the file with a Reader, follows the pointer to the Exif directory,
 * settles which directory is the main image and then copies tags into the fields. The small
 * helpers look a tag up and leave a default in place when it is missing or of an unsuitable type.
 * The order matters: the Exif directory is read before the size fallback and the text tags,
 * because both search it too.
 */
#include "imaging/formats/tiff/TiffInfo.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/base/IFDItem.h"
#include "imaging/base/Resolution.h"
#include "imaging/base/VStream.h"
#include "imaging/codec/MetadataExtractor.h"
#include "imaging/color/ProfileReader.h"
#include "imaging/formats/tiff/TiffLoader.h"
#include "imaging/options/ImageSave.h"
#include "imaging/tiff/read/Reader.h"
#include "imaging/tiff/write/ExifBlock.h"

namespace glib {

namespace {

using Libtiff::IFD;
using Libtiff::IFDItem;
using Libtiff::Reader;

constexpr uint32_t kDescTag = 0x64657363;  // 'desc'
// An embedded profile or IPTC block larger than this is not read into memory.
constexpr uint64_t kMaxBlock = 64ull << 20;

// Searches the first dirs directories in file order and returns the first match, or null. The
// limit decides what is seen: a count taken before the Exif directory was added keeps its tags
// out, a fresh directory_count() lets them in.
const IFDItem* First(const Reader& r, uint16_t tag, uint32_t dirs) {
  for (uint32_t d = 0; d < dirs; ++d) {
    if (const IFDItem* item = r.directory(d)->Find(tag)) {
      return item;
    }
  }
  return nullptr;
}

// Leaves out as it was unless the item has type 2 and holds 1 to 1048575 characters, so a damaged
// count cannot ask for a huge string.
void Text(const Reader& r, uint32_t dirs, uint16_t tag, gen::basic_string<char>* out) {
  const IFDItem* item = First(r, tag, dirs);
  if (item != nullptr && item->type == 2 && item->count != 0 && item->count < (1u << 20)) {
    out->Assign(reinterpret_cast<const char*>(item->values), static_cast<uint32_t>(item->count));
  }
}

// Needs two numeric values; with fewer, or with type 2 or 7, the defaults in out stay.
void Pair(const Reader& r, uint32_t dirs, uint16_t tag, int32_t out[2]) {
  const IFDItem* item = First(r, tag, dirs);
  if (item != nullptr && item->count >= 2 && item->type != 2 && item->type != 7) {
    out[0] = static_cast<int32_t>(item->GetUInt(0));
    out[1] = static_cast<int32_t>(item->GetUInt(1));
  }
}

void Version(const Reader& r, uint32_t dirs, uint16_t tag, gen::basic_string<char>* out) {
  const IFDItem* item = First(r, tag, dirs);
  if (item != nullptr && item->count >= 4) {
    char text[48];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", static_cast<int>(item->GetUInt(0)),
                  static_cast<int>(item->GetUInt(1)), static_cast<int>(item->GetUInt(2)),
                  static_cast<int>(item->GetUInt(3)));
    out->Assign(text);
  }
}

// " [R-G-G-B]" style lists of CFA colours.
void CfaLetters(const IFDItem* item, gen::basic_string<char>* out) {
  static const char kLetters[] = "RGBCMYW";
  std::string text = "[";
  // At most 256 entries are listed, whatever count the file claims.
  const uint64_t n = item->count < 256 ? item->count : 256;
  for (uint64_t i = 0; i < n; ++i) {
    // The mask keeps the index within 0 to 7: a stored 9 becomes 1 and gives G. A 7 has no letter
    // and is passed over, though its dash is still written.
    const uint64_t v = item->GetUInt(i) & 7;
    if (v < 7) {
      text.push_back(kLetters[v]);
    }
    if (i + 1 < n) {
      text.push_back('-');
    }
  }
  text.push_back(']');
  out->Append(text.c_str());
}

// The index is signed so that -1, for a directory not found, can be passed in: it gives the
// fallback, as do an index past the end, a missing or empty item, and types 2 and 7.
int32_t Int(const Reader& r, int32_t d, uint16_t tag, int32_t fallback) {
  const IFDItem* item = d >= 0 && static_cast<uint32_t>(d) < r.directory_count()
                            ? r.directory(static_cast<uint32_t>(d))->Find(tag)
                            : nullptr;
  if (item == nullptr || item->count == 0 || item->type == 2 || item->type == 7) {
    return fallback;
  }
  return static_cast<int32_t>(item->GetUInt(0));
}

// Bits per sample times samples per pixel, both as the file gives them: 0 (unknown) where
// the product leaves the 32-bit field.
int32_t BitsPerPixel(int32_t bits_per_sample, int32_t samples) {
  // Multiplied in 64 bits so that the product itself cannot overflow: 8 times 3 gives 24, while
  // 65535 times 65535 is 4294836225, above INT32_MAX, and gives 0.
  const int64_t bits = int64_t{bits_per_sample} * samples;
  return bits >= 0 && bits <= INT32_MAX ? static_cast<int32_t>(bits) : 0;
}

// Bytes of an item as stored in the file.
bool RawBytes(Reader& r, const IFDItem* item, std::vector<uint8_t>* out) {
  const uint64_t bytes = item->count * item->element_size;
  // The zero test comes first because the next one divides by element_size. Dividing the product
  // back shows whether the multiplication wrapped.
  if (item->element_size == 0 || bytes / item->element_size != item->count || bytes > kMaxBlock) {
    return false;
  }
  out->resize(static_cast<size_t>(bytes));
  if (bytes <= (r.big_tiff() ? 8u : 4u)) {  // inline: the parser's copy
    std::memcpy(out->data(), item->values, static_cast<size_t>(bytes));
    return true;
  }
  VStream* s = r.stream();
  // The position is checked against the size before the subtraction, so size - at cannot wrap and
  // the block must lie wholly inside the file.
  const uint64_t size = s->GetSize();
  const uint64_t at = r.base() + item->value;
  if (at > size || bytes > size - at || !s->SetPos(at)) {
    return false;
  }
  return s->Read(out->data(), 1, static_cast<size_t>(bytes)) == bytes;
}

ERetcode FileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  // Handed over before the file is opened, so the caller holds an object on the error returns
  // below as well, with only the fields set up to that point.
  auto* info = new TIFInfo();
  *out = info;
  ImageDataFile file;
  TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
  VStream* in = file.stream;
  info->fileSize = in->GetSize();
  info->fileTime = static_cast<uint64_t>(in->GetTime());
  Reader reader(in, nullptr, data != nullptr ? data->errorText : nullptr);
  if (data != nullptr) {
    reader.set_base(data->tiffBase);
    if (auto* load = dynamic_cast<TIFLoad*>(data->defaultLoad)) {
      reader.set_strict_version(load->strictVersion != 0);
    }
  }
  if (!reader.ReadAll()) {
    return kBADI;
  }
  // A chain of pages that ends early: the pages counted are the ones left, and that is said.
  if (Libtiff::DescribeCutChain(reader, data != nullptr ? data->errorText : nullptr))
    info->damaged = 1;
  info->SetDescription(reader.big_tiff() ? "BigTIFF" : "Tagged Image File Format");
  info->littleEndian = reader.big_endian() ? 0 : 1;
  // Taken before the Exif directory may be added below, so that directory does not count as a
  // page.
  const uint32_t dirs = reader.directory_count();
  const IFDItem* exif_pointer = First(reader, 34665, dirs);
  int32_t exif = -1;
  if (exif_pointer != nullptr && exif_pointer->count != 0) {
    const uint64_t offset = exif_pointer->GetUInt(0);
    // The directory may be among those already parsed; only when it is not is it read, and then
    // looked up again for its index. An index of -1 from here on means there is no Exif data.
    exif = reader.FindDirectory(offset, reader.base());
    if (exif < 0) {
      (void)reader.ReadDirectory(offset);
      exif = reader.FindDirectory(offset, reader.base());
    }
  }
  int32_t main = -1;
  uint32_t reduced = 0;
  for (uint32_t k = 0; k < dirs; ++k) {
    // An answer of 0 is a reduced image and is neither listed nor counted. An answer of -1, no
    // statement in the file, counts as a page but is not picked as the main image.
    const int32_t answer = Libtiff::IsMainImage(reader, k);
    if (answer == 0) {
      ++reduced;
      continue;
    }
    if (answer == 1 && main < 0) {
      main = static_cast<int32_t>(k);
    }
    // The list takes only directories that carry tag 259, so it can be shorter than pageCount.
    if (reader.directory(k)->Find(259) != nullptr) {
      auto* page = new ImageInfo::PageInfo();
      page->index = k;
      page->width = Int(reader, static_cast<int32_t>(k), 256, 0);
      page->height = Int(reader, static_cast<int32_t>(k), 257, 0);
      page->bitsPerPixel = BitsPerPixel(Int(reader, static_cast<int32_t>(k), 258, 0),
                                        Int(reader, static_cast<int32_t>(k), 277, 0));
      info->pages.Push(page);
    }
  }
  if (main < 0) {
    main = 0;
  }
  // Five directories with two reduced ones give 3 pages. When all are reduced the count is still
  // 1, and it is 0 only for a file without directories.
  info->pageCount = dirs > reduced ? dirs - reduced : (dirs != 0 ? 1 : 0);
  info->width = Int(reader, main, 256, 0);
  info->height = Int(reader, main, 257, 0);
  info->compression = static_cast<uint32_t>(Int(reader, main, 259, 1));
  const uint32_t current = reader.current();
  const IFD* cur = reader.directory(current < dirs ? current : 0);
  const IFDItem* offsets = cur->Find(273);
  info->layout = cur->Find(322) != nullptr ? 2 : (offsets != nullptr && offsets->count > 1 ? 0 : 1);
  // Without a size in the main directory, the Exif dimensions are tried first. Failing those, a
  // JPEG-compressed page is asked through the header of its own stream.
  if (info->width == 0 || info->height == 0) {
    uint32_t w = 0, h = 0;
    const IFDItem* px = First(reader, 40962, reader.directory_count());
    const IFDItem* py = First(reader, 40963, reader.directory_count());
    if (exif >= 0 && px != nullptr && py != nullptr && px->count && py->count) {
      w = static_cast<uint32_t>(px->GetUInt(0));
      h = static_cast<uint32_t>(py->GetUInt(0));
    } else if (info->compression == 6 || info->compression == 7) {
      const IFDItem* counts = cur->Find(279);
      uint64_t at = 0;
      bool found = false;
      // A single strip is one whole JPEG stream, so its offset will do; otherwise the offset in
      // tag 513 is used. Both count from the reader's base, which is added before seeking.
      if (offsets != nullptr && counts != nullptr && offsets->count == 1 && counts->count == 1) {
        at = offsets->GetUInt(0);
        found = true;
      } else if (const IFDItem* jif = cur->Find(513)) {
        at = jif->count != 0 ? jif->GetUInt(0) : 0;
        found = jif->count != 0;
      }
      if (found && in->SetPos(reader.base() + at)) {
        Libjpeg::MetadataExtractor jpeg;
        if (jpeg.Extract(in, 0xDA) && jpeg.width > 0 && jpeg.height > 0) {
          // A stream of two components counts double in width: 1000 columns are reported as 2000.
          w = static_cast<uint32_t>(jpeg.width) * (jpeg.components == 2 ? 2 : 1);
          h = static_cast<uint32_t>(jpeg.height);
        }
      }
    }
    if (w != 0 && h != 0) {
      info->width = static_cast<int32_t>(w);
      info->height = static_cast<int32_t>(h);
    }
  }
  info->bitsPerSample = Int(reader, main, 258, 1);
  info->samplesPerPixel = Int(reader, main, 277, 1);
  info->bitsPerPixel = BitsPerPixel(info->bitsPerSample, info->samplesPerPixel);
  info->rowsPerStrip = Int(reader, main, 278, -1);
  // Without the tag, an untiled picture is one strip, so the strip is as high as the picture. This
  // has to follow the size fallback above, which may still change the height.
  if (info->rowsPerStrip == -1 && cur->Find(322) == nullptr) {
    info->rowsPerStrip = info->height;
  }
  info->planarConfig = Int(reader, main, 284, -1);
  info->photometric = Int(reader, main, 262, 0);
  info->fillOrder = Int(reader, main, 266, -1);
  info->extraSamples = Int(reader, main, 338, -1);
  info->orientation = Int(reader, main, 274, -1);
  if (const IFDItem* cbpp = reader.directory(static_cast<uint32_t>(main))->Find(37122)) {
    info->compressedBitsPerPixel = cbpp->count ? cbpp->GetReal(0) : 0.0f;
  }
  Pair(reader, dirs, 336, info->dotRange);
  Pair(reader, dirs, 530, info->ycbcrSubsampling);
  Pair(reader, dirs, 297, info->pageNumber);
  info->xDpi = info->yDpi = 96.0f;
  const IFD* m = reader.directory(static_cast<uint32_t>(main));
  float x_resolution = 96.0f, y_resolution = 96.0f;
  if (const IFDItem* x = m->Find(282); x != nullptr && x->count) {
    x_resolution = x->GetReal(0);
  }
  if (const IFDItem* y = m->Find(283); y != nullptr && y->count) {
    y_resolution = y->GetReal(0);
  }
  (void)ResolutionToDpi(TiffResolutionUnit(static_cast<uint32_t>(Int(reader, main, 296, 2))),
                        x_resolution, y_resolution, &info->xDpi, &info->yDpi);
  // Counted again so that the searches below also reach the Exif directory if it was added; being
  // last, it is used only for tags the earlier directories lack.
  const uint32_t all = reader.directory_count();
  Text(reader, all, 306, &info->dateTime);
  Text(reader, all, 270, &info->imageDescription);
  Text(reader, all, 271, &info->make);
  Text(reader, all, 272, &info->model);
  Text(reader, all, 305, &info->software);
  Text(reader, all, 315, &info->artist);
  Text(reader, all, 33432, &info->copyright);
  Text(reader, all, 269, &info->documentName);
  Text(reader, all, 285, &info->pageName);
  Version(reader, all, 50706, &info->dngVersion);
  Version(reader, all, 50707, &info->dngBackwardVersion);
  Text(reader, all, 50708, &info->uniqueCameraModel);
  // The size goes in first and the letters are appended: dimensions 2 and 2 with colours 0, 1, 1,
  // 2 make "2x2: [R-G-G-B]".
  if (const IFDItem* dims = First(reader, 33421, all); dims != nullptr && dims->count >= 2) {
    char text[32];
    std::snprintf(text, sizeof(text), "%dx%d:", static_cast<int>(dims->GetUInt(0)),
                  static_cast<int>(dims->GetUInt(1)));
    info->cfaPattern.Assign(text);
  }
  if (const IFDItem* cfa = First(reader, 33422, all)) {
    info->cfaPattern.Append(" ");
    CfaLetters(cfa, &info->cfaPattern);
  }
  if (const IFDItem* planes = First(reader, 50710, all)) {
    CfaLetters(planes, &info->cfaPlaneColor);
  }
  if (const IFDItem* icc = m->Find(34675)) {
    std::vector<uint8_t> bytes;
    Libcms::ProfileReader profile;
    // RawBytes lets through at most 64 MB, so the cast to 32 bits loses nothing.
    if (RawBytes(reader, icc, &bytes) &&
        profile.Open(bytes.data(), static_cast<uint32_t>(bytes.size()))) {
      info->hasProfile = 1;
      info->profileSpace = profile.color_space;
      gen::basic_string<char> name;
      if (profile.GetTag(kDescTag, &name)) {
        const size_t n = std::strlen(name.Data());
        // One more than the length, so that the closing zero is copied as well.
        info->profileName = new char[n + 1];
        std::memcpy(info->profileName, name.Data(), n + 1);
      }
    }
  }
  if (const IFDItem* iptc = First(reader, 33723, all)) {
    std::vector<uint8_t> bytes;
    if (RawBytes(reader, iptc, &bytes) && !bytes.empty()) {
      info->iptcData = new uint8_t[bytes.size()];
      std::memcpy(info->iptcData, bytes.data(), bytes.size());
      info->iptcSize = static_cast<uint32_t>(bytes.size());
    }
  }
  if (exif >= 0) {
    Libtiff::EXIFBuild build;
    const uint8_t* block = nullptr;
    size_t size = 0;
    // The block is copied because build, which made it, ends with this scope.
    if (build.Build(reader, false) && build.GetData(&block, &size) && size != 0) {
      info->exifData = new uint8_t[size];
      std::memcpy(info->exifData, block, size);
      info->exifSize = static_cast<uint32_t>(size);
    }
  }
  return kRCOK;
}

}  // namespace

TIFInfo::TIFInfo() : ImageInfo(kFormatTIF) {}

ERetcode GetTIFFileInfo(const void* path, ImageDataExchange* data, ImageInfo** info) {
  return GuardExport([&]() -> ERetcode { return FileInfo(path, data, info); });
}

}  // namespace glib
