// TGA reading and writing (Truevision TGA File Format Specification 2.0): an 18-byte header,
// the image ID, the colour map, the pixels (raw or in run-length packets that may cross row
// ends), and optionally the extension area and the 26-byte footer "TRUEVISION-XFILE.".
#include "imaging/formats/tga/Tga.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/RowConvert.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/RowSink.h"
#include "imaging/formats/RowSource.h"
#include "imaging/formats/ThumbnailReducer.h"
#include "imaging/formats/bitmap/BitmapOps.h"
#include "imaging/options/ImageSave.h"
#include "imaging/spool/SpoolFile.h"

namespace glib {

using formats::Le16;
using formats::Le32;
using formats::Put16;
using formats::Put32;

namespace {

// Written as the image ID without its terminating zero, so the text must stay within the 255 bytes
// that the one-byte length field can count.
const char kProducer[] = "Created by Norvane Lumicraft";
// Seventeen characters and the terminating zero make the 18 bytes that the reader compares and the
// writer stores, so the zero is part of the signature.
const char kFooterText[] = "TRUEVISION-XFILE.";

// What the loaders know of a file. ReadTgaHeader fills it, FitTgaRows may then lower `height`, and
// from there on the row readers take it as constant.
struct TgaFile {
  uint8_t head[18] = {};
  uint32_t type = 0;
  int32_t width = 0;
  // The rows kept: the declared height, or fewer when the data end early.
  int32_t height = 0;
  // The declared height, by which interleaved rows are placed.
  int32_t declared = 0;
  uint32_t depth = 0;
  uint32_t descriptor = 0;
  // Settled in two steps: first from the descriptor's attribute bits, then cleared if the
  // extension area says the alpha is of no use. Read it only after ReadTgaHeader has returned.
  bool alpha = false;
  bool rle = false;
  bool rightToLeft = false;
  bool topDown = false;
  uint32_t interleave = 1;
  EFormat format = EFormat::kUnknown;
  uint32_t palette[256] = {};
  bool hasMap = false;
  // The entries of the colour map (256 without one).
  uint32_t mapEntries = 256;
  // The stamp fields stay zero unless a footer, a complete extension area and the stamp's two size
  // bytes could all be read.
  int32_t stampWidth = 0;
  int32_t stampHeight = 0;
  uint64_t stampPixels = 0;
  // Stream position of the first pixel byte, kept so that a caller that has moved the stream
  // elsewhere can come back to it.
  uint64_t pixels = 0;
};

// Reads the header, the footer's extension area and the colour map; a refusal's reason goes
// to `text`.
ERetcode ReadTgaHeader(VStream* in,
                       bool ignore_attribute,
                       TgaFile& t,
                       gen::basic_string<char>* text) {
  if (in->Read(t.head, 1, 18) != 18)
    return formats::Refuse(text, "file ends inside its header");
  t.type = t.head[2];
  t.width = Le16(t.head + 12);
  t.height = Le16(t.head + 14);
  // Kept apart from `height` because LineOf computes the interleaved passes from the original
  // count, even after FitTgaRows has shortened the picture.
  t.declared = t.height;
  t.depth = t.head[16];
  t.descriptor = t.head[17];
  // Leaves types 1 to 3 (colour-mapped, true-colour, gray) and their run-length forms 9 to 11.
  // Refusing a zero width here also protects ReverseRow, which computes width - 1 unsigned.
  if (t.type == 0 || t.type > 11 || (t.type > 3 && t.type < 9) || t.width == 0 || t.height == 0)
    return formats::Refuse(text, "unknown image type, or a width or height of zero");
  t.rle = t.type >= 9;
  t.rightToLeft = (t.descriptor & 0x10) != 0;
  t.topDown = (t.descriptor & 0x20) != 0;
  // The top two bits choose the interleave: 0x40 gives 2, 0x80 gives 4, and both 0 and the
  // remaining value 3 are read as not interleaved.
  t.interleave = (t.descriptor >> 6) == 1 ? 2 : (t.descriptor >> 6) == 2 ? 4 : 1;
  // The descriptor's low nibble counts the attribute bits of a pixel. A 16-bit pixel's top
  // bit is its alpha only when one attribute bit is declared; with none it is unused (the
  // picture is opaque).
  t.alpha =
      t.depth == 16 ? (t.descriptor & 15) == 1 && !ignore_attribute : (t.descriptor & 15) != 0;
  // Taken before the search for the footer moves the stream; the colour map begins at this
  // position.
  const uint64_t id_end = in->Tell() + t.head[0];
  // Footer and extension area.
  const uint64_t size = in->GetSize();
  // A footer and a header together need 44 bytes, so in a shorter file the last 26 bytes would
  // overlap the header.
  if (size >= 26 + 18) {
    uint8_t foot[26];
    // The footer holds two 32-bit offsets and then the signature at byte 8. A failed seek, read or
    // comparison is no error: the file is then treated as one without an extension area.
    if (in->SetPos(size - 26) && in->Read(foot, 1, 26) == 26 &&
        std::memcmp(foot + 8, kFooterText, 18) == 0) {
      const uint32_t ext = Le32(foot);
      uint8_t area[495];
      if (ext != 0 && in->SetPos(ext) && in->Read(area, 1, 495) == 495) {
        // Attribute types below 3 mean that the alpha carries no useful data, and this overrides
        // the descriptor. It must come before the format is chosen below: a 16-bit file with one
        // attribute bit and type 2 becomes RGB24, not RGBA32.
        if (area[494] < 3)
          t.alpha = false;
        // The stamp's offset counts from the start of the file. Two bytes there give its width and
        // height, each at most 255, and its pixels follow directly.
        const uint32_t stamp = Le32(area + 486);
        uint8_t wh[2];
        if (stamp != 0 && in->SetPos(stamp) && in->Read(wh, 1, 2) == 2) {
          t.stampWidth = wh[0];
          t.stampHeight = wh[1];
          t.stampPixels = uint64_t{stamp} + 2;
        }
      }
    }
  }
  // Needed whether or not a footer was found, since the attempts above leave the stream near the
  // end of the file or inside the extension area.
  if (!in->SetPos(id_end))
    return formats::Refuse(text, "file ends inside its image ID");
  switch (t.depth) {
    case 8:
      t.format = EFormat::kIndexed8;
      break;
    case 15:
    case 24:
      t.format = EFormat::kRgb24;
      break;
    case 16:
      t.format = t.alpha ? EFormat::kRgba32 : EFormat::kRgb24;
      break;
    // A 32-bit file keeps this format even when its alpha is not used; ConvertPixels then writes
    // 255 into the fourth byte.
    case 32:
      t.format = EFormat::kRgba32;
      break;
    default:
      return formats::Refuse(text, "unknown pixel depth");
  }
  const uint32_t map_length = Le16(t.head + 5);
  const uint32_t map_bits = t.head[7];
  // Without a map the indexes are gray levels. `mapEntries` stays 256, so every 8-bit index counts
  // as valid.
  if (t.head[1] == 0 || map_length == 0) {
    MakeGrayPalette(t.palette, 256, true);
  } else {
    t.hasMap = true;
    t.mapEntries = map_length;
    // Rounds up to whole bytes: 15 bits take 2 bytes, 24 bits take 3.
    const uint32_t entry = (map_bits + 7) / 8;
    if (entry == 0)
      return formats::Refuse(text, "colour map entries of zero bits");
    // The whole map is read even when it has more than 256 entries, because the pixels start right
    // after its last one. Only the first 256 entries reach the palette.
    std::vector<uint8_t> map(uint64_t(map_length) * entry);
    if (in->Read(map.data(), 1, map.size()) != map.size())
      return formats::Refuse(text, "file ends inside its colour map");
    for (uint32_t i = 0; i < map_length && i < 256; ++i) {
      const uint8_t* e = map.data() + size_t{i} * entry;
      if (map_bits == 15 || map_bits == 16) {
        const uint32_t v = Le16(e);
        // Scales five bits to eight so that 0 stays 0 and 31 becomes 255; 16 gives 16 * 255 / 31 =
        // 131. The lowest five bits land in the lowest byte, the same order as the 24-bit entries
        // below.
        t.palette[i] = ((v & 31) * 255 / 31) | (((v >> 5) & 31) * 255 / 31) << 8 |
                       (((v >> 10) & 31) * 255 / 31) << 16;
      } else if (map_bits == 24 || map_bits == 32) {
        t.palette[i] = e[0] | (uint32_t{e[1]} << 8) | (uint32_t{e[2]} << 16);
      } else {
        // Any other entry width uses its first byte for all three colours: 0x40 becomes 0x404040.
        t.palette[i] = e[0] * 0x010101u;
      }
    }
  }
  // Makes every entry opaque, including those past the end of a short map. Their colour bits are
  // still zero, which is why such indexes are drawn black.
  for (uint32_t& p : t.palette)
    p |= 0xFF000000u;
  if (!FitsDecoderLimit(uint64_t(t.width), uint64_t(t.height), 32))
    return formats::Refuse(text, "picture exceeds the decoder limit");
  t.pixels = in->Tell();
  return kRCOK;
}

// Reads pixels of the file's depth, undoing run-length packets.
class PixelReader {
 public:
  // `bytes` may be at most 4, since the buffer holds 128 pixels of that size; the depths
  // ReadTgaHeader accepts keep to this.
  PixelReader(VStream* in, uint32_t bytes, bool rle) : in_(in), bytes_(bytes), rle_(rle) {}
  // Reads count pixels into out; returns the number read.
  uint32_t Read(uint8_t* out, uint32_t count) {
    uint32_t done = 0;
    while (done < count) {
      // What is left of a packet survives between calls, so a packet may cross a row end. With
      // rows of 100 pixels, a packet of 128 fills the first row and leaves 28 pixels for the next
      // call.
      if (left_ == 0 && !Refill())
        break;
      const uint32_t n = std::min(left_, count - done);
      // A repeat packet keeps its single pixel at the start of the buffer and never advances
      // `next_`; a literal packet is consumed in order through `next_`.
      if (repeat_) {
        for (uint32_t i = 0; i < n; ++i)
          std::memcpy(out + size_t{done + i} * bytes_, buffer_, bytes_);
      } else {
        std::memcpy(out + size_t{done} * bytes_, buffer_ + size_t{next_} * bytes_,
                    size_t{n} * bytes_);
        next_ += n;
      }
      left_ -= n;
      done += n;
    }
    return done;
  }

 private:
  // Loads the next packet, or up to 128 raw pixels; false when not even one pixel is available. It
  // reads ahead of what Read has handed out, so the stream's position does not tell how many
  // pixels were consumed.
  bool Refill() {
    next_ = 0;
    if (!rle_) {
      repeat_ = false;
      const size_t got = in_->Read(buffer_, bytes_, 128);
      left_ = static_cast<uint32_t>(got);
      return left_ != 0;
    }
    uint8_t header;
    if (in_->Read(&header, 1, 1) != 1)
      return false;
    // The low seven bits hold the count less one and the top bit marks a repeat: 0x83 is one pixel
    // repeated 4 times, 0x03 is 4 literal pixels.
    const uint32_t n = (header & 0x7F) + 1u;
    repeat_ = (header & 0x80) != 0;
    if (repeat_) {
      if (in_->Read(buffer_, bytes_, 1) != 1)
        return false;
    } else {
      // A literal packet cut short by the end of the data still delivers the whole pixels it has;
      // the next refill then finds no header and ends the reading.
      const size_t got = in_->Read(buffer_, bytes_, n);
      if (got == 0)
        return false;
      left_ = static_cast<uint32_t>(got);
      return true;
    }
    left_ = n;
    return true;
  }

  VStream* in_;
  uint32_t bytes_;
  bool rle_;
  bool repeat_ = false;
  uint32_t left_ = 0;
  uint32_t next_ = 0;
  uint8_t buffer_[128 * 4] = {};
};

// The pixels the data hold, counted from the stream's position up to `limit`: whole pixels of
// raw data, or the pixels of the run-length packets that are there (more than `limit` when
// the last packet runs past it). The stream goes back.
uint64_t PixelsHeld(VStream* in, const TgaFile& t, uint64_t limit) {
  const uint64_t start = in->Tell();
  const uint64_t size = in->GetSize();
  const uint32_t bytes = (t.depth + 7) / 8;
  if (start >= size)
    return 0;
  // A partial pixel at the end does not count: 10 bytes of 24-bit data hold 3 pixels.
  if (!t.rle)
    return std::min(limit, (size - start) / bytes);
  uint64_t held = 0;
  uint64_t at = start;
  // Walks the packets by their headers and skips over the pixel bytes, so nothing is decoded. The
  // count must agree with what PixelReader would deliver, as FitTgaRows fixes the picture's height
  // by it.
  while (held < limit && at < size) {
    uint8_t header = 0;
    if (!in->SetPos(at) || in->Read(&header, 1, 1) != 1)
      break;
    ++at;
    const uint32_t n = (header & 0x7F) + 1u;
    if ((header & 0x80) != 0) {
      // A repeat packet counts in full once its one pixel is there, and not at all otherwise.
      if (size - at < bytes)
        break;
      held += n;
      at += bytes;
    } else {
      // A literal packet counts only the whole pixels present. Fewer than the header promises
      // means that the data end here.
      const uint64_t whole = std::min<uint64_t>(n, (size - at) / bytes);
      held += whole;
      at += whole * bytes;
      if (whole < n)
        break;
    }
  }
  (void)in->SetPos(start);
  return held;
}

// Line (counted from the file's origin) of the stored row i. Interleaved files store passes of
// every second (fourth) line, laid out by the declared height; -1 past the last pass.
int32_t LineOf(const TgaFile& t, int32_t i) {
  const auto h = t.declared;
  const auto step = static_cast<int32_t>(t.interleave);
  if (step == 1)
    return i;
  int32_t rest = i;
  for (int32_t k = 0; k < step; ++k) {
    const int32_t in_pass = (h - k + step - 1) / step;
    if (rest < in_pass)
      return k + rest * step;
    rest -= in_pass;
  }
  return -1;
}

// Colour-mapped pixels whose index lies past the map's entries are drawn with the entries'
// blank rest (black): the load is marked damaged, a strict load fails. The stream goes back.
ERetcode CheckMapIndexes(VStream* in,
                         const TgaFile& t,
                         ImageLoad* load,
                         gen::basic_string<char>* text) {
  // Only an 8-bit image with a map of fewer than 256 entries can hold an index past the map, so
  // other files are spared this extra pass over their pixels.
  if (t.depth != 8 || !t.hasMap || t.mapEntries >= 256)
    return kRCOK;
  const uint64_t start = in->Tell();
  const auto w = static_cast<uint32_t>(t.width);
  std::vector<uint8_t> row(w);
  PixelReader reader(in, 1, t.rle);
  bool past = false;
  // One bad index settles the answer, so the scan stops at the first. Only the pixels actually
  // read are compared, not stale bytes from the row before.
  for (int32_t y = 0; y < t.height && !past; ++y) {
    const uint32_t got = reader.Read(row.data(), w);
    for (uint32_t x = 0; x < got && !past; ++x)
      past = row[x] >= t.mapEntries;
    if (got < w)
      break;
  }
  // ReadRows starts wherever the stream stands, so a failure to go back cannot be ignored.
  if (!in->SetPos(start))
    return kRERR;
  if (!past)
    return kRCOK;
  if (text != nullptr)
    gen::Format(*text, "pixels index colours past the %u of the colour map; they are drawn black",
                t.mapEntries);
  return formats::ReportDamage(load) ? kBADI : kRCOK;
}

// Data that end before the last pixel: a picture of up to kBlankFillPixels is completed with
// blank rows; a larger one keeps only the lines the data reach (for an interleaved file, up to
// the furthest line its stored rows are placed on). The load is marked damaged, a strict load
// fails; data without one pixel are refused.
ERetcode FitTgaRows(VStream* in, TgaFile& t, ImageLoad* load, gen::basic_string<char>* text) {
  const auto w = static_cast<uint64_t>(t.width);
  const auto declared = static_cast<uint64_t>(t.height);
  // Compared with the full pixel count, this gives three cases: more means the last packet runs
  // over, equal means the data are complete, less means they end early.
  const uint64_t held = PixelsHeld(in, t, w * declared);
  if (held > w * declared) {
    if (text != nullptr)
      text->Assign("a run-length packet runs past the last pixel; its pixels past it are dropped");
    return formats::ReportDamage(load) ? kBADI : CheckMapIndexes(in, t, load, text);
  }
  if (held == w * declared)
    return CheckMapIndexes(in, t, load, text);
  if (held == 0) {
    if (text != nullptr)
      gen::Format(*text, "data ends before the first of %d rows", t.height);
    return kBADI;
  }
  // Decides between the two repairs: keep the declared height and leave the missing rows blank, or
  // cut the height down. The limit keeps a tiny damaged file from claiming a huge blank picture.
  const bool keep = w * declared <= formats::kBlankFillPixels;
  if (formats::ReportDataEnd(load, text, static_cast<int64_t>(held / w), t.height, !keep))
    return kBADI;
  if (keep)
    return kRCOK;
  // Rounds up so that a partly filled row is kept: 25 pixels at width 10 make 3 stored rows.
  const auto stored = static_cast<int32_t>((held + w - 1) / w);
  int32_t lines = 0;
  // Stored rows of an interleaved file are spread out, so the highest line decides. With 8 lines
  // declared, step 2 and 4 stored rows, the lines are 0, 2, 4 and 6 and the height becomes 7.
  // Without interleave the result is simply `stored`.
  for (int32_t i = 0; i < stored; ++i)
    lines = std::max(lines, LineOf(t, i) + 1);
  t.height = lines;
  return kRCOK;
}

// Converts width file pixels into output pixels of the file's output format.
void ConvertPixels(const TgaFile& t, const uint8_t* s, uint8_t* d, uint32_t width) {
  switch (t.depth) {
    case 8:
      std::memcpy(d, s, width);
      break;
    case 15:
    case 16: {
      // Only 16-bit pixels carry the attribute bit: a 15-bit image is RGB24 whatever its
      // descriptor's attribute bits say.
      const bool alpha = t.depth == 16 && t.alpha;
      for (uint32_t x = 0; x < width; ++x) {
        const uint32_t v = Le16(s + 2 * size_t{x});
        uint8_t* p = d + size_t{x} * (alpha ? 4 : 3);
        p[0] = static_cast<uint8_t>((v & 31) * 255 / 31);
        p[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
        p[2] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
        // The attribute bit is how opaque the pixel is: set, opaque; clear, transparent.
        if (alpha)
          p[3] = (v & 0x8000) != 0 ? 255 : 0;
      }
      break;
    }
    case 24:
      std::memcpy(d, s, uint64_t(width) * 3);
      break;
    default:
      // Without useful alpha the file's fourth byte may hold anything, so it is replaced by 255
      // instead of being copied.
      if (t.alpha)
        std::memcpy(d, s, uint64_t(width) * 4);
      else
        CopySetAlpha32(d, s, width, 255);
      break;
  }
}

// Mirrors the order of the pixels but keeps the byte order inside each. The width must be at least
// 1, because width - 1 would wrap at zero; with an odd width the middle pixel stays.
void ReverseRow(uint8_t* row, uint32_t width, uint32_t bytes) {
  for (uint32_t a = 0, b = width - 1; a < b; ++a, --b)
    for (uint32_t k = 0; k < bytes; ++k)
      std::swap(row[a * bytes + k], row[b * bytes + k]);
}

// Image row of the stored row i; bottom-up files run from the last kept row upwards.
int32_t RowOf(const TgaFile& t, int32_t i) {
  const int32_t line = LineOf(t, i);
  // LineOf works with the declared height, so after a cut a stored row can fall outside the rows
  // kept; -1 tells ReadRows to drop it.
  if (line < 0 || line >= t.height)
    return -1;
  return t.topDown ? line : t.height - 1 - line;
}

// Decodes the stored rows in file order and hands each to the sink at its image row, so the sink
// must accept rows in any order. The stream must stand at the first pixel. Data that end early
// still give kRCOK, as FitTgaRows has already judged and reported them.
ERetcode ReadRows(VStream* in, const TgaFile& t, RowSink& sink, ProgressCallback cb, void* user) {
  const uint32_t file_bytes = (t.depth + 7) / 8;
  const uint32_t out_bits = BitsPerPixel(t.format);
  const uint32_t out_bytes = out_bits / 8;
  const auto w = static_cast<uint32_t>(t.width);
  std::vector<uint8_t> file_row(uint64_t(w) * file_bytes);
  std::vector<uint8_t> out_row(uint64_t(w) * out_bytes);
  PixelReader reader(in, file_bytes, t.rle);
  ProgressCounter progress(w * out_bytes, static_cast<uint32_t>(t.height), cb, user, "Loading...");
  for (int32_t i = 0; i < t.height; ++i) {
    const uint32_t got = reader.Read(file_row.data(), w);
    if (got == 0)
      break;
    // Clears what the previous row left in the buffer, so the missing pixels of a short row are
    // zero in the file's own layout: index 0 in an 8-bit image, black in a 24-bit one.
    if (got < w)
      std::memset(file_row.data() + uint64_t(got) * file_bytes, 0, uint64_t(w - got) * file_bytes);
    ConvertPixels(t, file_row.data(), out_row.data(), w);
    // Done after the conversion, hence with the output pixel size. A padded short row is mirrored
    // too, which puts its missing pixels on the left.
    if (t.rightToLeft)
      ReverseRow(out_row.data(), w, out_bytes);
    // A row without a place is skipped only here: its pixels had to be read all the same to keep
    // the reader in step with the rows that follow.
    const int32_t y = RowOf(t, i);
    if (y >= 0 && !sink.Put(y, out_row.data()))
      return kWERR;
    if (!progress.Step(static_cast<uint32_t>(i)))
      return kUSRA;
    // The short row has been delivered by now; nothing can follow it.
    if (got < w)
      break;
  }
  return kRCOK;
}

// The postage stamp into stamp width x height 32-bit pixels: stored rows as they are,
// uncompressed, in the image's depth; reading stops at the end of the stream.
ERetcode ReadPostageStamp(VStream* in, const TgaFile& t, uint8_t* out) {
  // kTMIS means that there is no usable stamp, and the thumbnail loader answers it by decoding the
  // image instead. Other errors end the load.
  if (t.stampPixels == 0 || t.stampWidth == 0 || t.stampHeight == 0)
    return kTMIS;
  const uint32_t bytes = (t.depth + 7) / 8;
  const auto w = static_cast<uint32_t>(t.stampWidth);
  const uint64_t stride = uint64_t(w) * 4;
  std::vector<uint8_t> row(uint64_t(w) * bytes);
  if (!in->SetPos(t.stampPixels))
    return kTMIS;
  for (int32_t y = 0; y < t.stampHeight; ++y) {
    // Stamps are uncompressed even in run-length files, so the stream is read directly and not
    // through PixelReader.
    const size_t got = in->Read(row.data(), bytes, w);
    uint8_t* d = out + stride * uint64_t(y);
    for (uint32_t x = 0; x < got; ++x) {
      const uint8_t* p = row.data() + size_t{x} * bytes;
      uint8_t* q = d + 4 * size_t{x};
      // Opaque by default; only the 16-bit and 32-bit cases with useful alpha replace it.
      q[3] = 255;
      switch (t.depth) {
        case 8: {
          const uint32_t c = t.palette[p[0]];
          q[0] = static_cast<uint8_t>(c);
          q[1] = static_cast<uint8_t>(c >> 8);
          q[2] = static_cast<uint8_t>(c >> 16);
          break;
        }
        case 15:
        case 16: {
          const uint32_t v = Le16(p);
          q[0] = static_cast<uint8_t>((v & 31) * 255 / 31);
          q[1] = static_cast<uint8_t>(((v >> 5) & 31) * 255 / 31);
          q[2] = static_cast<uint8_t>(((v >> 10) & 31) * 255 / 31);
          if (t.depth == 16 && t.alpha)
            q[3] = (v & 0x8000) != 0 ? 255 : 0;
          break;
        }
        case 24:
          q[0] = p[0], q[1] = p[1], q[2] = p[2];
          break;
        default:
          q[0] = p[0], q[1] = p[1], q[2] = p[2];
          if (t.alpha)
            q[3] = p[3];
          break;
      }
    }
    if (got < w)
      break;
  }
  return kRCOK;
}

// `data` may be null, as it is for the pixmap loader. Without TGA options the attribute bit
// counts.
bool IgnoreAttribute(const ImageLoad* load, const ImageDataExchange* data) {
  const TGALoad* own = formats::OwnLoad<TGALoad>(load, data);
  return own != nullptr && own->ignoreAttributeBit != 0;
}

// The writer.
bool TgaWriteRaw(VStream* out, const uint8_t* pixels, uint32_t count, uint32_t bytes) {
  // Splits the pixels into literal packets of at most 128: 300 pixels become 128, 128 and 44, with
  // headers 127, 127 and 43. A count of zero writes nothing and succeeds, which TgaWriteRle relies
  // on.
  while (count > 0) {
    const uint32_t n = std::min<uint32_t>(count, 128);
    const auto header = static_cast<uint8_t>(n - 1);
    if (out->Write(&header, 1, 1) != 1 || out->Write(pixels, bytes, n) != n)
      return false;
    pixels += size_t{n} * bytes;
    count -= n;
  }
  return true;
}

bool IsTgaTarget(EFormat f) {
  return f == EFormat::kIndexed8 || f == EFormat::kRgb24 || f == EFormat::kRgb555 ||
         f == EFormat::kRgba5551 || f == EFormat::kRgba32;
}

// Writes header, image ID, colour map, pixels and optional footer in one forward pass without
// seeking back. `rows` must deliver the image's rows from the top down, because the header
// declares that order.
ERetcode SaveTga(const CoreBitmap& image,
                 const TGASave& options,
                 RowSource& rows,
                 VStream* out,
                 ProgressCallback cb,
                 void* user) {
  const EFormat target = options.target;
  if (!IsTgaTarget(target))
    return kUNSF;
  // The header stores both sizes in 16 bits.
  if (image.width <= 0 || image.height <= 0 || image.width > 0xFFFF || image.height > 0xFFFF)
    return kBADA;
  const auto w = static_cast<uint32_t>(image.width);
  const auto h = static_cast<uint32_t>(image.height);
  const bool indexed = target == EFormat::kIndexed8;
  const bool with_alpha = target == EFormat::kRgba32 || target == EFormat::kRgba5551;
  const uint32_t depth = target == EFormat::kRgb555 ? 15 : BitsPerPixel(target);
  const uint32_t bytes = (depth + 7) / 8;
  uint8_t head[18] = {};
  const uint32_t id_length = options.producer_text != 0 ? sizeof(kProducer) - 1 : 0;
  head[0] = static_cast<uint8_t>(id_length);
  head[1] = indexed ? 1 : 0;
  // Type 1 is colour-mapped and 2 true-colour; adding 8 gives the run-length form, so an indexed
  // run-length file is type 9.
  head[2] = static_cast<uint8_t>((indexed ? 1 : 2) + (options.run_length != 0 ? 8 : 0));
  if (indexed) {
    Put16(head + 5, 256);
    head[7] = 24;
  }
  Put16(head + 12, w);
  Put16(head + 14, h);
  head[16] = static_cast<uint8_t>(depth);
  // 0x20 marks the first row as the top one. The low nibble gives the alpha bits: 8 for 32-bit
  // pixels, 1 for 16-bit ones, the only count for which ReadTgaHeader honours a 16-bit pixel's
  // alpha.
  head[17] = with_alpha ? (target == EFormat::kRgba32 ? 0x28 : 0x21) : 0x20;
  if (out->Write(head, 1, 18) != 18 || out->Write(kProducer, 1, id_length) != id_length)
    return kWERR;
  // For these targets the converter only brings the rows to 32 bits; the loop below packs them, so
  // that it can compare the full 8-bit alpha with the threshold.
  const bool pack16 = depth == 15 || depth == 16;
  PixelConverter converter;
  TSL_RETURN_IF_ERROR(converter.Setup(nullptr, w, h, image.bytes_per_line, image.format,
                                      image.palette, pack16 ? EFormat::kRgba32 : target, 0,
                                      options.gray != 0));
  if (indexed) {
    // The colour map is the palette the converted rows index (gray with the gray option).
    uint32_t palette[256] = {};
    converter.DestPalette(palette);
    uint8_t map[768];
    for (size_t i = 0; i < 256; ++i) {
      map[3 * i] = static_cast<uint8_t>(palette[i]);
      map[3 * i + 1] = static_cast<uint8_t>(palette[i] >> 8);
      map[3 * i + 2] = static_cast<uint8_t>(palette[i] >> 16);
    }
    if (out->Write(map, 1, 768) != 768)
      return kWERR;
  }
  std::vector<uint8_t> converted(uint64_t(w) * 4);
  std::vector<uint8_t> row(uint64_t(w) * bytes);
  const bool source_alpha = HasAlpha(image.format);
  ProgressCounter progress(w * bytes, h, cb, user, "saving...");
  // Each row is encoded by itself, so no packet written here crosses a row end.
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* src = rows.Next();
    if (src == nullptr)
      return kIERR;
    if (pack16) {
      if (converter.Convert(src, converted.data()) == nullptr)
        return kIERR;
      const uint8_t* c = converted.data();
      for (uint32_t x = 0; x < w; ++x, c += 4) {
        // Keeps the top five bits of each colour. Bytes 255, 128, 0 give 31, 16, 0 and pack to
        // 0x021F. At depth 16, `reserved_byte` is the lowest alpha that still counts as opaque; a
        // source without alpha is opaque throughout.
        uint32_t v = ((c[2] >> 3) << 10) | ((c[1] >> 3) << 5) | (c[0] >> 3);
        // Bit 15 set marks an opaque pixel in the file (the descriptor gives it as alpha).
        if (depth == 16 && (!source_alpha || c[3] >= options.reserved_byte))
          v |= 0x8000;
        Put16(row.data() + 2 * size_t{x}, v);
      }
    } else if (converter.Convert(src, row.data()) == nullptr) {
      return kIERR;
    }
    // Uncompressed files hold the bare pixels; packets belong to the run-length types only.
    const bool ok = options.run_length != 0 ? TgaWriteRle(out, row.data(), w, bytes)
                                            : out->Write(row.data(), 1, row.size()) == row.size();
    if (!ok)
      return kWERR;
    if (!progress.Step(y))
      return kUSRA;
  }
  if (options.write_footer != 0) {
    // Extension area (size field and attributes type; 3: the alpha is useful), then the footer
    // with the area's position.
    uint8_t area[495] = {};
    Put16(area, 495);
    // Must agree with the descriptor written above: ReadTgaHeader drops the alpha for values below
    // 3.
    area[494] = with_alpha ? 3 : 0;
    // Taken before the area is written, since the footer must point at its first byte. The
    // footer's field has 32 bits, so a position beyond that fails below before anything of the
    // area goes out.
    const uint64_t at = out->Tell();
    uint8_t foot[26] = {};
    Put32(foot, static_cast<uint32_t>(at));
    std::memcpy(foot + 8, kFooterText, sizeof(kFooterText));
    if (at > 0xFFFFFFFFu || out->Write(area, 1, sizeof(area)) != sizeof(area) ||
        out->Write(foot, 1, sizeof(foot)) != sizeof(foot))
      return kWERR;
  }
  return kRCOK;
}

}  // namespace

// Pixels from `raw_start` to `i` are waiting to be written as literals, and they go out before the
// next repeat packet or at the end. One-byte pixels A A A B C become 0x82 A, then 0x01 B C.
bool TgaWriteRle(VStream* out, const uint8_t* p, uint32_t count, uint32_t bytes) {
  uint32_t i = 0;
  uint32_t raw_start = 0;
  auto flush_raw = [&](uint32_t end) {
    return TgaWriteRaw(out, p + size_t{raw_start} * bytes, end - raw_start, bytes);
  };
  while (i < count) {
    // Stops at 128 equal pixels, the most a packet can count; a longer run goes on in the next
    // packet.
    uint32_t run = 1;
    while (i + run < count && run < 128 &&
           std::memcmp(p + size_t{i + run} * bytes, p + size_t{i} * bytes, bytes) == 0)
      ++run;
    // A pair is worth a repeat packet only for one-byte pixels. Pairs of wider pixels join the
    // waiting literals.
    if (run >= 3 || (run == 2 && bytes == 1)) {
      if (!flush_raw(i))
        return false;
      const auto header = static_cast<uint8_t>(0x80 | (run - 1));
      if (out->Write(&header, 1, 1) != 1 || out->Write(p + size_t{i} * bytes, bytes, 1) != 1)
        return false;
      i += run;
      raw_start = i;
    } else {
      i += run;
    }
  }
  return flush_raw(count);
}

// Loads the image as one page. FitTgaRows has to run before the allocation, because it may lower
// the height that the buffer is sized by.
ERetcode LoadTGAImageData(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    TgaFile t;
    TSL_RETURN_IF_ERROR(
        ReadTgaHeader(file.stream, IgnoreAttribute(load, data), t, data->errorText));
    TSL_RETURN_IF_ERROR(FitTgaRows(file.stream, t, load, data->errorText));
    const uint32_t bits = BitsPerPixel(t.format);
    uint8_t* pixels = data->AllocPagePixels(t.width, t.height, static_cast<int32_t>(bits), true);
    if (pixels == nullptr) {
      if (data->freePixels != nullptr)
        data->freePixels(nullptr);
      return kOMEM;
    }
    MemoryRowSink sink(pixels, RowBytes64(uint64_t(t.width), bits, true),
                       RowBytes64(uint64_t(t.width), bits, false), t.height);
    const ERetcode rc = ReadRows(file.stream, t, sink, data->progress, data->progressUser);
    // No page holds the buffer yet, so on failure it has to be released here.
    if (!rc.ok()) {
      data->FreePagePixels(pixels);
      return rc;
    }
    data->AddPage(new IDEPage(t.width, t.height, pixels, t.palette, t.format, 96.0f, 96.0f, true),
                  load);
    return kRCOK;
  });
}

// Decodes into the context's row stream instead of a page buffer. The bitmap header is filled in
// last, so it is left untouched when the load fails.
ERetcode LoadTGAPixmapData(PixmapLoadContext* c) {
  return GuardExport([&]() -> ERetcode {
    if (c == nullptr || c->input == nullptr || c->rows == nullptr)
      return kBADA;
    TgaFile t;
    TSL_RETURN_IF_ERROR(
        ReadTgaHeader(c->input, IgnoreAttribute(c->load, nullptr), t, c->errorText));
    TSL_RETURN_IF_ERROR(FitTgaRows(c->input, t, c->load, c->errorText));
    const uint64_t packed = RowBytes64(uint64_t(t.width), BitsPerPixel(t.format), false);
    if (c->spool != nullptr)
      TSL_RETURN_IF_ERROR(c->spool->Create(packed * uint64_t(t.height)));
    StreamRowSink sink(c->rows, packed, t.height);
    TSL_RETURN_IF_ERROR(ReadRows(c->input, t, sink, c->progress, c->progressUser));
    // The pixels are in the row stream, so the header has neither a pointer nor a row stride to
    // give.
    c->bitmap.pixels = nullptr;
    c->bitmap.width = t.width;
    c->bitmap.height = t.height;
    c->bitmap.bytes_per_line = 0;
    c->bitmap.format = t.format;
    std::memcpy(c->bitmap.palette, t.palette, sizeof(t.palette));
    return kRCOK;
  });
}

// Uses the stored stamp when it covers the box, and otherwise decodes the whole image and reduces
// it if the caller allows that.
ERetcode LoadTGAImageThumbnail(const void* path, ImageDataExchange* data, ImageLoad* load) {
  return GuardExport([&]() -> ERetcode {
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    TgaFile t;
    TSL_RETURN_IF_ERROR(
        ReadTgaHeader(file.stream, IgnoreAttribute(load, data), t, data->errorText));
    // A postage stamp at least as large as the box serves as it is.
    if (t.stampPixels != 0 && t.stampWidth >= data->thumbWidth &&
        t.stampHeight >= data->thumbHeight) {
      uint8_t* pixels = data->AllocPagePixels(t.stampWidth, t.stampHeight, 32, true);
      if (pixels == nullptr)
        return kOMEM;
      const ERetcode rc = ReadPostageStamp(file.stream, t, pixels);
      if (rc.ok()) {
        data->AddPage(new IDEPage(t.stampWidth, t.stampHeight, pixels, nullptr, EFormat::kRgba32,
                                  96.0f, 96.0f, true),
                      load);
        return kRCOK;
      }
      data->FreePagePixels(pixels);
      if (rc != kTMIS)
        return rc;
      // Reading the stamp moved the stream away from the image. When no stamp was tried, it still
      // stands where ReadTgaHeader left it.
      if (!file.stream->SetPos(t.pixels))
        return kBADI;
    }
    if (data->thumbnailFallback == 0)
      return kTMIS;
    TSL_RETURN_IF_ERROR(FitTgaRows(file.stream, t, load, data->errorText));
    // The image decoded, then reduced.
    const uint32_t bits = BitsPerPixel(t.format);
    const uint64_t packed = RowBytes64(uint64_t(t.width), bits, false);
    // Rows go where the file's origin places them (a bottom-up file's first row is the last):
    // the stream holds every row from the start, blank until its row is written.
    const uint64_t total = packed * uint64_t(t.height);
    VMemStream rows(nullptr, nullptr, nullptr, total, 0);
    if (rows.HasError() || !rows.SetSize(total))
      return kOMEM;
    std::memset(rows.GetBuffer(), 0, total);
    StreamRowSink sink(&rows, packed, t.height);
    TSL_RETURN_IF_ERROR(ReadRows(file.stream, t, sink, data->progress, data->progressUser));
    ThumbnailReducer reducer(data, data->thumbWidth, data->thumbHeight, t.width, t.height,
                             static_cast<int32_t>(bits), t.alpha, t.palette);
    if (reducer.output == nullptr)
      return kOMEM;
    // The reducer gets the rows from top to bottom, whatever order the file stored them in; this
    // is why the decoded image is held in full first.
    for (int32_t y = 0; y < t.height; ++y)
      if (reducer.WantsNextRow() && rows.GetSize() >= packed * uint64_t(y + 1))
        reducer.AddRow(rows.GetBuffer() + packed * uint64_t(y));
    const int32_t tw = reducer.targetWidth;
    const int32_t th = reducer.targetHeight;
    data->AddPage(
        new IDEPage(tw, th, reducer.Release(), nullptr, EFormat::kRgba32, 96.0f, 96.0f, true),
        load);
    return kRCOK;
  });
}

ERetcode SaveTGAImageData(const void* path, ImageDataExchange* data, ImageSave* save) {
  return GuardExport([&]() -> ERetcode {
    auto* options = dynamic_cast<TGASave*>(save);
    if (options == nullptr)
      return kBADA;
    // Checked before the file is opened: "wb" would empty an existing file even though nothing
    // could be written.
    if (!IsTgaTarget(options->target))
      return ReportUnsupportedFormat(options->target, data);
    if (data->pages.Count() == 0)
      return kBADA;
    MemoryBitmap& bitmap = data->pages.At(0)->bitmap;
    // Reduces the colours in the page's own bitmap, not in a copy. This too comes before the file
    // is opened, so a failure here leaves an existing file as it was.
    if (options->target == EFormat::kIndexed8 && bitmap.IsDeeperThan(options->target)) {
      bitmap.gray = options->gray;
      bitmap.tree_depth = options->tree_depth;
      if (Quantize(bitmap, 256, nullptr, false, true, options->dither) < 0)
        return kIERR;
    }
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "wb"));
    MemoryRowSource rows(bitmap.header);
    return SaveTga(bitmap.header, *options, rows, file.stream, data->progress, data->progressUser);
  });
}

ERetcode SaveTGAPixmapData(PixmapSaveContext* c) {
  return GuardExport([&]() -> ERetcode {
    auto* options = dynamic_cast<TGASave*>(c->save);
    if (options == nullptr)
      return kBADA;
    if (c->output == nullptr || c->rows == nullptr)
      return kBADA;
    StreamRowSource rows(c->rows, c->bitmap.GetRowBytes());
    // The output may already hold other data, so the picture starts at the position the context
    // names.
    if (!c->output->SetPos(c->outputStart))
      return kWERR;
    return SaveTga(c->bitmap, *options, rows, c->output, c->progress, c->progressUser);
  });
}

ERetcode GetTGAFileInfo(const void* path, ImageDataExchange* data, ImageInfo** out) {
  return GuardExport([&]() -> ERetcode {
    // Handed to the caller before anything can fail, so the caller holds an object even when an
    // error is returned.
    auto* info = new TGAInfo();
    *out = info;
    ImageDataFile file;
    TSL_RETURN_IF_ERROR(file.Open(path, data, "rb"));
    uint8_t head[18];
    if (file.stream->Read(head, 1, 18) != 18)
      return formats::Refuse(data->errorText, "file ends inside its header");
    if (head[2] == 0 || head[2] > 11)
      return formats::RefuseWith(data->errorText, kUNSF, "image type %u is not read", head[2]);
    char id[256];
    // The length byte is at most 255, so the ID fits the buffer. An ID cut short by the end of the
    // file is taken as far as it goes, and its length is passed on, so no terminator is needed.
    const size_t got = file.stream->Read(id, 1, head[0]);
    info->comment.Assign(id, static_cast<uint32_t>(got));
    info->width = Le16(head + 12);
    info->height = Le16(head + 14);
    info->bitsPerPixel = head[16];
    info->fileSize = file.stream->GetSize();
    info->fileTime = static_cast<uint64_t>(file.stream->GetTime());
    info->compression = head[2] >= 9 ? 1 : 0;
    info->SetDescription("Truevision Targa");
    return kRCOK;
  });
}

}  // namespace glib
