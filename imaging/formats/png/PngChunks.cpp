// The chunk walker, the information pass and the image pass of the PNG decoder, and the
// inflation of the image data.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/Resolution.h"
#include "imaging/base/RowConvert.h"
#include "imaging/base/StreamCrc32.h"
#include "imaging/base/VMemStream.h"
#include "imaging/base/ZlibInflate.h"
#include "imaging/base/system/Memory.h"
#include "imaging/formats/FormatCommon.h"
#include "imaging/formats/png/PngReader.h"

namespace glib {

namespace {

// Reads a big-endian number: bytes 0, 0, 1, 44 give 300. The widening to uint32_t comes before the
// shift, since a byte promoted to int could run into the sign bit.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Gives 1 for gray and palette images and for unknown colour types too, so it validates nothing.
// ParseHeader refuses bad types before it calls this.
uint32_t SamplesOf(uint32_t color_type) {
  switch (color_type) {
    case 2:
      return 3;
    case 4:
      return 2;
    case 6:
      return 4;
    default:
      return 1;
  }
}

// Bytes the stream really holds from its position on, at most `length`.
uint64_t Available(VStream* stream, uint64_t position, uint64_t length) {
  // The position is compared before the subtraction, which would wrap for a position past the end.
  // With 1000 bytes in the stream, position 900 and length 500 give 100.
  const uint64_t size = stream->GetSize();
  return position >= size ? 0 : std::min(length, size - position);
}

}  // namespace

// Only copies the fields; the values are not judged here. A short read leaves the header as it
// was.
bool ReadPngHeader(VStream* stream, PngHeader* header) {
  uint8_t b[13];
  if (stream->Read(b, 1, 13) != 13) {
    return false;
  }
  header->width = Be32(b);
  header->height = Be32(b + 4);
  header->bitDepth = b[8];
  header->colorType = b[9];
  header->compression = b[10];
  header->filter = b[11];
  header->interlace = b[12];
  return true;
}

// False means only that the chunk was too short. A zero density or an unknown unit returns true
// and leaves both values alone, so the caller's defaults stand.
bool ReadPngResolution(VStream* stream, float* x_dpi, float* y_dpi) {
  uint8_t b[9];
  if (stream->Read(b, 1, 9) != 9) {
    return false;
  }
  const uint32_t x = Be32(b);
  const uint32_t y = Be32(b + 4);
  // Unit 1 is pixels per metre, and an inch is 0.0254 m: 3780 gives 96.012, rounded to 96 dpi.
  if (b[8] == 1 && x != 0 && y != 0) {
    *x_dpi = static_cast<float>(std::lround(x * 0.0254));
    *y_dpi = static_cast<float>(std::lround(y * 0.0254));
  } else if (b[8] == 0) {
    // Unit 0 gives only the pixels' aspect ratio.
    (void)ResolutionToDpi(ResolutionUnit::kNone, x, y, x_dpi, y_dpi);
  }
  return true;
}

// ---------------------------------------------------------------------------------------------

XNGParser::XNGParser(VStream* stream) : stream_(stream) {
  stream_->set_big_endian(true);
}

// Returns true when Run ended the walk or the stop chunk was reached, and false when the signature
// is wrong or the stream gives out. True is therefore no sign of success: a Run that refuses a
// chunk also yields it. Without the signature check the stream must already stand at the first
// chunk.
bool XNGParser::Walk(const uint8_t* signature, uint32_t stop_type, bool check_signature) {
  if (check_signature) {
    uint8_t head[8];
    if (stream_->Read(head, 1, 8) != 8 || std::memcmp(head, signature, 8) != 0) {
      fault.Assign("the file does not begin with the PNG signature");
      return false;
    }
  }
  for (;;) {
    // The next chunk is found from this position, not from where Run stopped reading, so a handler
    // may read as little of its chunk as it likes.
    chunkStart_ = stream_->Tell();
    uint8_t head[8];
    if (stream_->Read(head, 1, 8) != 8) {
      return false;
    }
    chunkLength_ = Be32(head);
    chunkType_ = Be32(head + 4);
    // Run sees the stop chunk as well, because the type is tested after it.
    if (!Run() || chunkType_ == stop_type) {
      return true;
    }
    // The 12 bytes are the length, type and CRC fields. An IHDR at 8 with 13 data bytes leads to
    // 33.
    if (!stream_->SetPos(chunkStart_ + chunkLength_ + 12)) {
      return false;
    }
  }
}

// The CRC covers the type and the data but not the length field, so it starts 4 bytes into the
// chunk and runs over length + 4 bytes. The position is put back afterwards, so that the handler
// can go on to read the data.
bool XNGParser::CheckCrc() {
  const uint64_t saved = stream_->Tell();
  uint8_t stored[4];
  bool ok =
      stream_->SetPos(chunkStart_ + 8 + uint64_t{chunkLength_}) && stream_->Read(stored, 1, 4) == 4;
  uint32_t crc = 0;
  ok = ok && StreamCrc32(stream_, chunkStart_ + 4, uint64_t{chunkLength_} + 4, &crc) &&
       crc == Be32(stored);
  stream_->SetPos(saved);
  return ok;
}

// ---------------------------------------------------------------------------------------------

void ReadPngText(uint32_t type,
                 uint32_t length,
                 VStream* stream,
                 gen::array_ptr<gen::basic_string<char>>* keys,
                 gen::array_ptr<gen::basic_string<char>>* values) {
  char keyword[81];
  uint32_t key_length = 0;
  bool terminated = false;
  // The terminating zero must be among the first 80 bytes, which limits a keyword to 79
  // characters. An empty chunk, or one with no zero in that range, adds no pair.
  const uint32_t limit = std::min<uint32_t>(length, 80);
  while (key_length < limit) {
    uint8_t c = 0;
    if (stream->Read(&c, 1, 1) != 1) {
      return;
    }
    if (c == 0) {
      terminated = true;
      break;
    }
    keyword[key_length++] = static_cast<char>(c);
  }
  if (!terminated) {
    return;
  }
  // Key and value are pushed together before the text is read, so the two lists stay paired
  // whatever fails later. The text is then filled in through `value`.
  keys->Push(new gen::basic_string<char>(keyword, key_length));
  auto* value = new gen::basic_string<char>();
  values->Push(value);
  // Cannot wrap, since the zero was found inside the chunk. Length 12 with a keyword of 5
  // characters leaves 6 bytes of text.
  const uint32_t rest = length - key_length - 1;
  if (type == PngChunkType("tEXt")) {
    // Only as much as the stream holds; the length field alone is not trusted.
    uint64_t left = Available(stream, stream->Tell(), rest);
    char piece[4096];
    while (left > 0) {
      const size_t got = stream->Read(piece, 1, std::min<uint64_t>(left, sizeof(piece)));
      if (got == 0) {
        break;
      }
      value->Append(piece, static_cast<uint32_t>(got));
      left -= got;
    }
  } else {
    uint8_t method = 1;
    if (rest == 0 || stream->Read(&method, 1, 1) != 1 || method != 0) {
      return;  // unknown compression: the key stays with an empty value
    }
    VMemStream out(nullptr, nullptr, nullptr, 0xFFFF, 0xFFFF);
    InflateOptions options;
    // The method byte has been read already and is not part of the zlib data.
    options.input_length = rest - 1;
    options.output_limit = kPngTextLimit;
    const ERetcode rc = InflateStream(stream, &out, options);
    if (rc == kMFSE) {
      value->Assign(" ");  // too large: taken as a text that did not inflate
      return;
    }
    if (rc != kRCOK) {
      return;
    }
    value->Assign(reinterpret_cast<const char*>(out.GetBuffer()),
                  static_cast<uint32_t>(out.GetSize()));
  }
  // Text that was read but is empty becomes one space. A value left empty thus means that its
  // compression was unknown or that inflating it failed.
  if (value->IsEmpty()) {
    value->Assign(" ");
  }
}

// ---------------------------------------------------------------------------------------------

PNGInformer::PNGInformer(VStream* stream) : XNGParser(stream) {
  time.tm_year = -1;
}

bool PNGInformer::Run() {
  switch (chunkType_) {
    case PngChunkType("IHDR"):
      if (!ReadPngHeader(stream_, &header)) {
        return false;
      }
      // Not checked against the legal combinations here: depth 8 with colour type 6 gives 32, and
      // an odd depth is passed on as it stands.
      bitsPerPixel = static_cast<int32_t>(header.bitDepth * SamplesOf(header.colorType));
      interlaced = header.interlace == 1;
      break;
    case PngChunkType("gAMA"): {
      uint8_t b[4];
      if (stream_->Read(b, 1, 4) == 4) {
        gamma = Be32(b) / 100000.0;
      }
      break;
    }
    case PngChunkType("pHYs"):
      if (!ReadPngResolution(stream_, &xDpi, &yDpi)) {
        return false;
      }
      break;
    case PngChunkType("tEXt"):
    case PngChunkType("zTXt"):
      ReadPngText(chunkType_, chunkLength_, stream_, &textKeys, &textValues);
      break;
    case PngChunkType("tIME"): {
      uint8_t b[7];
      if (stream_->Read(b, 1, 7) == 7) {
        time = std::tm{};
        // The year is stored whole, high byte first: 7 and 208 make 2000, kept as 100. Months go
        // from 1..12 to 0..11. Weekday and day of the year are not worked out and stay 0.
        time.tm_year = ((b[0] << 8) | b[1]) - 1900;
        time.tm_mon = b[2] - 1;
        time.tm_mday = b[3];
        time.tm_hour = b[4];
        time.tm_min = b[5];
        time.tm_sec = b[6];
      }
      break;
    }
    default:
      break;
  }
  return true;
}

// A file that breaks off after its IHDR still gives information, because a nonzero width is enough
// for success. The width is cleared first so that one from an earlier call cannot count.
bool PNGInformer::GetInfo() {
  gamma = -1.0;
  xDpi = yDpi = 96.0f;
  header.width = 0;
  time.tm_year = -1;
  return Walk(kPngSignature, PngChunkType("IEND"), true) || header.width != 0;
}

// ---------------------------------------------------------------------------------------------

PNGReader::PNGReader(VStream* stream, bool check_signature) : XNGParser(stream) {
  checkSignature_ = check_signature;
}

PNGReader::~PNGReader() = default;

// Runs before each walk of the reader. CheckWalk takes a width of 0 as "no usable IHDR" and an
// empty chunk list as "no IDAT", so leftovers from an earlier walk would hide a missing chunk.
// With 256 palette entries UnfilterRow finds no index out of range until a PLTE lowers the count.
void PNGReader::ResetWalkState() {
  fault.Assign("");
  gamma = -1.0;
  xDpi = yDpi = 96.0f;
  width = 0;
  height = 0;
  hasTransparency = false;
  dataChunks.SetCount(0);
  paletteEntries = 256;
  badFilterRows = badIndexRows = 0;
  firstBadFilter = 0;
}

// Picks the stored and output formats from colour type and depth. The width is set only after the
// checks have passed, and the tRNS and IDAT handling as well as CheckWalk rely on that to tell
// whether there is an accepted header.
bool PNGReader::ParseHeader() {
  if (!ReadPngHeader(stream_, &header)) {
    fault.Assign("file ends inside IHDR");
    return false;
  }
  const uint32_t depth = header.bitDepth;
  const uint32_t type = header.colorType;
  const bool reduce = reduceTo8Bit != 0;
  // Combinations that no case below matches, such as colour type 2 with depth 4, stay unknown and
  // are refused by a single test after the switch.
  EFormat in = EFormat::kUnknown;
  EFormat out = EFormat::kUnknown;
  switch (type) {
    case 0:
      switch (depth) {
        case 1:
          in = EFormat::kGray1, out = EFormat::kGray1;
          break;
        case 2:
          in = EFormat::kGray2, out = EFormat::kIndexed8;
          break;
        case 4:
          in = EFormat::kGray4, out = EFormat::kIndexed4;
          break;
        case 8:
          in = EFormat::kGray8, out = EFormat::kIndexed8;
          break;
        case 16:
          in = EFormat::kGray16, out = reduce ? EFormat::kIndexed8 : EFormat::kRgb48;
          break;
      }
      break;
    case 2:
      if (depth == 8) {
        in = out = EFormat::kRgb24;
      } else if (depth == 16) {
        in = EFormat::kRgb48, out = reduce ? EFormat::kRgb24 : EFormat::kRgb48;
      }
      break;
    case 3:
      switch (depth) {
        case 1:
          in = out = EFormat::kIndexed1;
          break;
        case 2:
          in = EFormat::kIndexed2, out = EFormat::kIndexed8;
          break;
        case 4:
          in = out = EFormat::kIndexed4;
          break;
        case 8:
          in = out = EFormat::kIndexed8;
          break;
      }
      break;
    case 4:
      if (depth == 8) {
        in = EFormat::kGrayAlpha16, out = EFormat::kRgba32;
      } else if (depth == 16) {
        in = EFormat::kGrayAlpha32, out = reduce ? EFormat::kRgba32 : EFormat::kRgba64;
      }
      break;
    case 6:
      if (depth == 8) {
        in = out = EFormat::kRgba32;
      } else if (depth == 16) {
        in = EFormat::kRgba64, out = reduce ? EFormat::kRgba32 : EFormat::kRgba64;
      }
      break;
  }
  // Sizes beyond 2^31 - 1 are not PNG; 0 is no image.
  if (in == EFormat::kUnknown) {
    gen::Format(fault, "IHDR bit depth %u for colour type %u", depth, type);
    return false;
  }
  if (header.width == 0 || header.height == 0 || header.width > 0x7FFFFFFF ||
      header.height > 0x7FFFFFFF) {
    gen::Format(fault, "IHDR size %u x %u", header.width, header.height);
    return false;
  }
  width = header.width;
  height = header.height;
  bitDepth = depth;
  samples = SamplesOf(type);
  // Bits per pixel as stored in the file, not as put out: 16-bit gray with alpha has 32.
  storedBits = depth * samples;
  inputFormat = in;
  outputFormat = out;
  if (type == 0 || type == 4) {
    // One entry for each gray level: depth 2 gives 4 entries, and 16 is held to 8 bits and gives
    // 256. ReadTransparency later clears the alpha of one of these entries.
    MakeGrayPalette(palette, std::min<uint32_t>(1u << std::min<uint32_t>(depth, 8), 256), true);
    // MakeGrayPalette writes blue-first words; while reading, the palette is red first, and a
    // gray entry is the same either way.
  }
  return true;
}

bool PNGReader::ReadPalette() {
  if (chunkLength_ % 3 != 0) {
    gen::Format(fault, "PLTE length %u is not a multiple of 3", chunkLength_);
    return false;
  }
  if (chunkLength_ == 0) {
    // An empty PLTE is accepted and stands for a ramp of 256 opaque grays.
    for (uint32_t i = 0; i < 256; ++i) {
      palette[i] = 0xFF000000u | (i << 16) | (i << 8) | i;
    }
    return true;
  }
  // Entries past the 256th are ignored, which also keeps the read inside `rgb`.
  const uint32_t count = std::min<uint32_t>(chunkLength_ / 3, 256);
  uint8_t rgb[768];
  // Counts whole entries, so a file that ends inside the chunk gives a shorter palette.
  // UnfilterRow later counts the rows that use indexes beyond it.
  const size_t got = stream_->Read(rgb, 3, count);
  paletteEntries = static_cast<uint32_t>(got);
  for (size_t i = 0; i < got; ++i) {
    // Red goes in the lowest byte: 0x10, 0x20, 0x30 become 0xFF302010. TurnPalette exchanges red
    // and blue after the walk.
    palette[i] = 0xFF000000u | (uint32_t{rgb[3 * i + 2]} << 16) | (uint32_t{rgb[3 * i + 1]} << 8) |
                 rgb[3 * i];
  }
  return true;
}

// Relies on the PLTE having been read before, because ReadPalette makes each entry it writes
// opaque and would undo the alpha set here. Without an accepted IHDR, the colour type and depth
// mean nothing and the chunk is skipped.
void PNGReader::ReadTransparency() {
  if (width == 0) {
    return;
  }
  const bool reduce = reduceTo8Bit != 0;
  const uint32_t type = header.colorType;
  if (type == 0 || type == 2) {
    const uint32_t count = type == 0 ? 1 : 3;
    uint8_t b[6];
    if (chunkLength_ < count * 2 || stream_->Read(b, 2, count) != count) {
      return;
    }
    uint16_t v[3];
    for (uint32_t i = 0; i < count; ++i) {
      v[i] = static_cast<uint16_t>((b[2 * size_t{i}] << 8) | b[2 * i + 1]);
      // At depth 4 a value of 16 leaves 1 after the shift and is dropped. For gray this also keeps
      // the palette index below in range.
      if (bitDepth < 16 && (v[i] >> bitDepth) != 0) {
        return;  // does not fit the depth: ignored
      }
    }
    if (type == 0) {
      v[1] = v[2] = v[0];
      if (bitDepth <= 8) {
        // Gray up to 8 bits gets its transparency through the palette entry; deeper gray has no
        // entry of its own and relies on the stored sample value.
        palette[v[0]] &= 0x00FFFFFFu;
      }
    }
    for (int i = 0; i < 3; ++i) {
      transparency[i] = v[i];
      transparencySwapped[i] = static_cast<uint16_t>((v[i] >> 8) | (v[i] << 8));
    }
  } else if (type == 3) {
    uint8_t alpha[256];
    // Entries beyond the end of the chunk keep the alpha they have, so a short tRNS covers only
    // the first colours.
    const size_t got = stream_->Read(alpha, 1, std::min<uint32_t>(chunkLength_, 256));
    for (size_t i = 0; i < got; ++i) {
      palette[i] = (palette[i] & 0x00FFFFFFu) | (uint32_t{alpha[i]} << 24);
    }
  } else {
    // Colour types 4 and 6 carry their own alpha, so the chunk changes nothing for them.
    return;
  }
  hasTransparency = true;
  // Replaces the format ParseHeader chose, since transparent pixels need an alpha channel. Row
  // sizes and the row converter are derived from it, so they must be worked out only after the
  // walk.
  outputFormat = bitDepth == 16 && !reduce ? EFormat::kRgba64 : EFormat::kRgba32;
}

// False ends the walk, which happens for a bad IHDR or PLTE. Walk still returns true then, so the
// reason is passed on through `fault`, and a bad IHDR also shows as a width of 0.
bool PNGReader::Run() {
  switch (chunkType_) {
    case PngChunkType("IHDR"):
      if (!CheckCrc()) {
        fault.Assign("IHDR fails its CRC check");
        return false;
      }
      return ParseHeader();
    case PngChunkType("PLTE"):
      return ReadPalette();
    case PngChunkType("tRNS"):
      ReadTransparency();
      break;
    case PngChunkType("gAMA"): {
      uint8_t b[4];
      // A gamma of 0 is treated as absent: the field stays -1, and the decoder corrects only for
      // values above 0.
      if (stream_->Read(b, 1, 4) == 4 && Be32(b) != 0) {
        gamma = Be32(b) / 100000.0;
      }
      break;
    }
    case PngChunkType("pHYs"):
      ReadPngResolution(stream_, &xDpi, &yDpi);
      break;
    case PngChunkType("IDAT"):
      if (width != 0) {
        // Pairs of data position and length: even indexes hold positions, odd ones lengths. The
        // stream stands just behind the chunk's type here, at its first data byte. An IDAT before
        // an accepted IHDR is not recorded.
        dataChunks.Push(stream_->Tell());
        dataChunks.Push(chunkLength_);
      }
      break;
    default:
      break;
  }
  return true;
}

// Counts the pixels of an Adam7 pass. kDiv is the distance between its pixels and kAdd is that
// distance less 1 and less the start offset, as columns then rows. In pass 1, which starts at
// column 4 with step 8, a width of 5 gives (5 + 3) / 8 = 1 and a width of 4 gives 0, an empty
// pass.
void PNGReader::PassSize(int pass, uint32_t* pass_width, uint32_t* pass_height) const {
  const uint64_t w = width;
  const uint64_t h = height;
  static constexpr uint32_t kAdd[7][2] = {{7, 7}, {3, 7}, {3, 3}, {1, 3}, {1, 1}, {0, 1}, {0, 0}};
  static constexpr uint32_t kDiv[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
  *pass_width = static_cast<uint32_t>((w + kAdd[pass][0]) / kDiv[pass][0]);
  *pass_height = static_cast<uint32_t>((h + kAdd[pass][1]) / kDiv[pass][1]);
}

// Size of the inflated rows with their filter bytes, plus the zero row that Decompress puts in
// front. LoadPixmap, which has no such row, subtracts it again. 0 reports an overflow, and both
// callers refuse it like a picture over the limit.
uint64_t PNGReader::ExpectedInflatedSize() const {
  const uint64_t row = StoredRowBytes() + 1;
  uint64_t total = row;  // the leading zero row
  uint64_t part = 0;
  if (header.interlace != 1) {
    if (__builtin_mul_overflow(row, uint64_t{height}, &part) ||
        __builtin_add_overflow(total, part, &total)) {
      return 0;
    }
    return total;
  }
  // Every pass row carries its own filter byte, so small images need more than
  // height x (row bytes + 1).
  for (int pass = 0; pass < 7; ++pass) {
    uint32_t pw = 0;
    uint32_t ph = 0;
    PassSize(pass, &pw, &ph);
    // An empty pass has no rows in the stream, not even filter bytes.
    if (pw == 0 || ph == 0) {
      continue;
    }
    // An 8-bit gray picture of 5 x 5 has 25 pixels in 11 pass rows, so 36 bytes against 30 without
    // interlacing.
    const uint64_t pass_row = (uint64_t{pw} * storedBits + 7) / 8 + 1;
    if (__builtin_mul_overflow(pass_row, uint64_t{ph}, &part) ||
        __builtin_add_overflow(total, part, &total)) {
      return 0;
    }
  }
  return total;
}

// Decides after the walk whether there is a picture to decode. Unknown interlace and filter
// methods are reported as unsupported, not as damage.
ERetcode PNGReader::CheckWalk(bool refuse_interlace) {
  // A reason the walk gave stands; otherwise the missing chunk is the reason.
  if (width == 0)
    return fault.IsEmpty() ? formats::Refuse(&fault, "no IHDR chunk before the file ends") : kBADI;
  if (dataChunks.Count() == 0)
    return fault.IsEmpty() ? formats::Refuse(&fault, "no IDAT chunk before the file ends") : kBADI;
  if (header.interlace > 1)
    return formats::RefuseWith(&fault, kUNSF, "IHDR interlace method %u", header.interlace);
  if (header.filter != 0)
    return formats::RefuseWith(&fault, kUNSF, "IHDR filter method %u", header.filter);
  if (header.interlace == 1 && refuse_interlace)
    return formats::Refuse(&fault, "interlaced rows are not reduced to a thumbnail", kUNSF);
  return kRCOK;
}

// Exchanges red and blue and keeps green and alpha: 0xFF302010 becomes 0xFF102030. A second call
// would turn the entries back, so it must run just once after each walk.
void PNGReader::TurnPalette() {
  for (uint32_t& entry : palette) {
    entry = (entry & 0xFF00FF00u) | ((entry >> 16) & 0xFF) | ((entry & 0xFF) << 16);
  }
}

// Walks the file, joins the IDAT data into one block and inflates it behind a zero row. On success
// the caller owns *out and frees it with VirtualFreeIfSet; on failure it stays null. Short data
// still succeed unless the load is strict: `damaged` is set, and *size tells how many rows are
// there.
ERetcode PNGReader::Decompress(uint8_t** out, uint64_t* size, bool refuse_interlace) {
  *out = nullptr;
  *size = 0;
  ResetWalkState();
  // The result is not used: a file cut off before IEND may still hold image data, and CheckWalk
  // judges by what was found.
  Walk(kPngSignature, PngChunkType("IEND"), checkSignature_ != 0);
  if (const ERetcode rc = CheckWalk(refuse_interlace); rc != kRCOK) {
    return rc;
  }

  // Chunk lengths count only as far as the stream really holds data.
  uint64_t packed = 0;
  for (uint32_t i = 0; i < dataChunks.Count(); i += 2) {
    // The shortened length goes back into the list, so the read loop below asks for no more than
    // was allocated.
    dataChunks[i + 1] = Available(stream_, dataChunks[i], dataChunks[i + 1]);
    packed += dataChunks[i + 1];
  }
  if (packed >= (uint64_t{1} << 32)) {
    return kOMEM;
  }
  const uint64_t expected = ExpectedInflatedSize();
  if (expected == 0 || !WithinDecoderLimit(expected)) {
    return formats::Refuse(&fault, "picture exceeds the decoder limit", kOMEM);
  }
  struct BlockHolder {
    uint8_t* block = nullptr;
    ~BlockHolder() { VirtualFreeIfSet(block); }
  } compressed;
  if (packed > 0) {
    compressed.block = static_cast<uint8_t*>(VirtualAllocBlock(static_cast<size_t>(packed)));
    if (compressed.block == nullptr) {
      return kOMEM;
    }
  }
  uint64_t filled = 0;
  for (uint32_t i = 0; i < dataChunks.Count(); i += 2) {
    if (!stream_->SetPos(dataChunks[i])) {
      break;
    }
    const size_t got = stream_->Read(compressed.block + filled, 1, dataChunks[i + 1]);
    filled += got;
    if (got < dataChunks[i + 1]) {
      // What was read so far is still inflated; the missing part then shows up as data that end
      // early.
      break;
    }
  }

  // The block grows as the data inflates, from a first step bounded by what the compressed data
  // can plausibly hold (64 times its size, at least 1 MiB), so a file that declares a large
  // picture but holds little data costs what it holds, not what it declares, while an ordinary
  // page inflates into one block instead of being copied through a chain of larger ones.
  constexpr uint64_t kFirstStep = uint64_t{1} << 20;
  // With 1000 packed bytes the first step is 1 MiB, with 100000 it is 6.4 million bytes, and in
  // neither case more than the picture needs. `packed` is below 2^32 here, so the product cannot
  // overflow.
  VMemStream inflated(VirtualAllocBlock, VirtualFreeIfSet, nullptr,
                      std::min(expected, std::max(kFirstStep, packed * 64)), 0xFFFF);
  if (inflated.HasError()) {
    return kOMEM;
  }
  // A zero row in front of the first row: the "previous row" of the first filter.
  static const uint8_t kZeros[4096] = {};
  for (uint64_t left = StoredRowBytes() + 1; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof(kZeros)));
    inflated.Write(kZeros, 1, n);
    left -= n;
  }
  VMemStream source(compressed.block, filled);
  InflateOptions options;
  // The zero row is already in the stream and is not part of what the data may fill.
  options.output_limit = expected - inflated.GetSize();
  if (ProgressInterval(width, height) != 0) {
    options.progress = progress_;
    options.progress_user = progressUser_;
    options.caption = "Inflate...";
    options.expected_size = expected;
  }
  uint64_t written = 0;
  const ERetcode rc = InflateStream(&source, &inflated, options, &written);
  // kMFSE means that the data hold more than the picture needs, and the surplus is ignored. kRERR
  // means that they broke off, and the part before the break is kept.
  if (rc != kRCOK && rc != kMFSE && rc != kRERR) {
    return rc;
  }
  // Data that end early, broken off or cleanly: the rows that are missing read as zeros.
  // Damage is marked also when a strict load refuses it.
  if (rc == kRERR && strict != 0) {
    damaged = 1;
    return formats::Refuse(&fault, "image data break off before the picture's end");
  }
  if (inflated.GetSize() < expected) {
    damaged = 1;
    if (strict != 0) {
      return formats::Refuse(&fault, "image data end before the picture's end");
    }
    const uint64_t zero_row = StoredRowBytes() + 1;
    // Counted without the zero row, as LoadImage derives the rows reached from it: 250 bytes in
    // stored rows of 101 reach (250 + 100) / 101 = 3 rows.
    rowBytesHeld = inflated.GetSize() - zero_row;
    rowBytesNeeded = expected - zero_row;
  }
  // A row the data ends inside is completed with zeros; the rows past it are not there.
  static const uint8_t kPad[4096] = {};
  const uint64_t got = inflated.GetSize();
  // One row's worth of zeros is enough to complete a row begun. With stored rows of 101 bytes and
  // 351 bytes held, zero row included, the block grows to 452, which is 4 whole rows: the zero row
  // and 3 of the picture. Whole data need no padding, as `expected` is the cap.
  const uint64_t padded = std::min(expected, got + StoredRowBytes() + 1);
  for (uint64_t left = padded - got; left > 0;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(left, sizeof(kPad)));
    if (inflated.Write(kPad, 1, n) != n) {
      return kOMEM;
    }
    left -= n;
  }
  *size = inflated.GetSize();
  *out = inflated.Detach();
  return kRCOK;
}

}  // namespace glib
