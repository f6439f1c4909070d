/*
 * Takes a parsed TIFF directory to pixels in stages that share the member tags. DecodeImage and
 * DecodePixmap both run ReadBaseTags, which fills and normalises tags, and then Decode, which
 * makes the decoder, picks a converter method, hands the decoder to strips_ and runs the
 * converter. ReadAll has to come first, since ReadBaseTags refuses to work without a directory.
 * Failures travel back as ERetcode, often with words added through Message.
 */
#include "imaging/tiff/read/Reader.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "imaging/base/GenError.h"
#include "imaging/base/VStream.h"
#include "imaging/base/system/Memory.h"
#include "imaging/tiff/decode/DecoderFactory.h"

namespace glib::Libtiff {
namespace {

constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kFillOrder = 266;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kWhitePoint = 318;
constexpr uint16_t kExtraSamples = 338;
constexpr uint16_t kSampleFormat = 339;
constexpr uint16_t kYCbCrCoefficients = 529;
constexpr uint16_t kYCbCrSubSampling = 530;

// The TIFF defaults of absent tags, as integers and as floats.
template <typename T>
void FillDefault(uint16_t tag, T* out, uint32_t count, uint32_t first) {
  // A default exists only for a request that starts at element 0. Otherwise, and for tags without
  // a default, out is left alone, so callers preset their variables.
  if (first != 0 || count == 0)
    return;
  switch (tag) {
    case kFillOrder:
    case kOrientation:
    case kPlanarConfiguration:
      out[0] = 1;
      break;
    case kWhitePoint:
      if (count >= 2) {
        // The fractions would be cut to 0 in an integer anyway; only the float lookup gets usable
        // values.
        if constexpr (std::is_floating_point_v<T>) {
          out[0] = 0.3457f;
          out[1] = 0.3585f;
        } else {
          out[0] = out[1] = 0;
        }
      }
      break;
    case kYCbCrCoefficients:
      if (count >= 3) {
        if constexpr (std::is_floating_point_v<T>) {
          out[0] = 0.299f;
          out[1] = 0.587f;
          out[2] = 0.114f;
        } else {
          out[0] = out[1] = out[2] = 0;
        }
      }
      break;
    case kYCbCrSubSampling:
      if (count >= 2)
        out[0] = out[1] = 2;
      break;
    default:
      break;
  }
}

// The TIFF integer types of one, two and four bytes, signed and unsigned. SetItem copies the bytes
// of an integer into the values, which would be meaningless in a RATIONAL, a float or a text.
bool IsNumericType(uint16_t type) {
  return type == 1 || type == 3 || type == 4 || type == 6 || type == 8 || type == 9;
}

}  // namespace

// strips_ is declared before error_text_ and output_, so it is constructed while those two are
// still unset.
Reader::Reader(VStream* input, VStream* output, gen::basic_string<char>* error_text)
    : Parser(input), strips_(this), error_text_(error_text), output_(output) {}

Reader::~Reader() {
  // The decoder handed to strips_ was made with this Reader as its owner, so it is let go while
  // the Reader's members still exist.
  strips_.Release();
}

void Reader::Message(const char* format, ...) {
  if (error_text_ == nullptr)
    return;
  va_list args;
  va_start(args, format);
  gen::FormatV(*error_text_, format, args);
  va_end(args);
}

bool Reader::ReadAll() {
  if (!Parser::ReadAll()) {
    // The fault text goes through "%s" so that a percent sign in it is not read as a format.
    Message("%s", fault());
    return false;
  }
  IdentifyCamera();
  // Done last, so that directory 0 is current whatever the camera identification selected.
  if (directory_count() > 0 && ifd_count() > 0)
    set_current(0);
  return true;
}

bool Reader::GetItemU32OrDefault(int32_t ifd,
                                 uint16_t tag,
                                 uint32_t* out,
                                 uint32_t count,
                                 uint32_t first) const {
  if (GetItemU32(ifd, tag, out, count, first))
    return true;
  // The false that follows does not tell whether a default was written; only the preset value of
  // out can show that.
  FillDefault(tag, out, count, first);
  return false;
}

bool Reader::GetCurItemU32OrDefault(uint16_t tag,
                                    uint32_t* out,
                                    uint32_t count,
                                    uint32_t first) const {
  return GetItemU32OrDefault(static_cast<int32_t>(current()), tag, out, count, first);
}

bool Reader::GetCurItemFloatOrDefault(uint16_t tag,
                                      float* out,
                                      uint32_t count,
                                      uint32_t first) const {
  if (GetCurItemFloat(tag, out, count, first))
    return true;
  FillDefault(tag, out, count, first);
  return false;
}

bool Reader::SetItem(int32_t ifd, uint16_t tag, uint64_t value) {
  IFD* dir = ifds_.At(static_cast<uint32_t>(ifd));
  IFDItem* item = dir->Find(tag);
  if (item == nullptr) {
    // A LONG holds 32 bits, so the upper half of value is cut off: 0x100000001 is stored as 1.
    auto* added = new IFDItem(tag, 4, 1, value & 0xFFFFFFFFu);
    dir->Put(added);
    return true;
  }
  if (!IsNumericType(item->type))
    return true;
  // Values held inside the item need both steps below. With three SHORTs and the value 8, the
  // first copy gives 8, 0, 0 on a little-endian machine, and the loop makes it 8, 8, 8. The loop
  // stops at the eight bytes of inline room.
  if (item->values == item->inline_values) {
    std::memcpy(item->inline_values, &value, sizeof(item->inline_values));
    item->value = value;
    // Inline values are read per element: every element gets the value too.
    for (uint64_t i = 0; i < item->count && (i + 1) * item->element_size <= 8; ++i)
      std::memcpy(item->inline_values + i * item->element_size, &value, item->element_size);
    return true;
  }
  // Values held outside the item are overwritten in place; type and count stay, and each element
  // takes element_size bytes of value.
  auto* values = const_cast<uint8_t*>(item->values);
  for (uint64_t i = 0; i < item->count; ++i)
    std::memcpy(values + i * item->element_size, &value, item->element_size);
  return true;
}

bool Reader::SetCurItem(uint16_t tag, uint64_t value) {
  return SetItem(static_cast<int32_t>(current()), tag, value);
}

ERetcode Reader::ReadBaseTags(bool pixmap) {
  if (directory_count() == 0 || current() >= directory_count())
    return kBADA;
  // Starts afresh so that nothing of a directory decoded earlier, or rewritten by its decoder,
  // survives.
  tags = ImageTags{};
  int32_t v = 0;
  tags.image_width = GetCurItemInt(kImageWidth, &v, 1, 0) ? v : 0;
  v = 0;
  tags.image_length = GetCurItemInt(kImageLength, &v, 1, 0) ? v : 0;
  GetCurItemU32(kBitsPerSample, &tags.bits_per_sample, 1, 0);
  GetCurItemU32(kSamplesPerPixel, &tags.samples_per_pixel, 1, 0);
  GetCurItemU32(kCompression, &tags.compression, 1, 0);
  GetCurItemU32(kPhotometric, &tags.photometric, 1, 0);
  // A width or length of 0 still passes here. Decode refuses it only after Inspect, which may have
  // rewritten the tags.
  if (tags.image_width < 0 || tags.image_length < 0 || tags.samples_per_pixel == 0 ||
      tags.samples_per_pixel > 255) {
    Message("Bad image size or samples per pixel");
    return kBADI;
  }
  // A reference, so the corrections below reach SelectConverter through tags. Separated data with
  // fewer than three samples becomes 1 and is converted as gray.
  uint32_t& photometric = tags.photometric;
  if (photometric == 5 && tags.samples_per_pixel < 3)
    photometric = 1;
  if (tags.samples_per_pixel == 1) {
    // The photometrics that may stand with a single sample. Others fall back to 1: a one-sample
    // picture marked 2 (RGB) goes to ConvertGray.
    const bool kept = photometric <= 1 || photometric == 3 || photometric == 4 ||
                      photometric == 6 || photometric == 10 || photometric == 32844 ||
                      photometric == 32803 || photometric == 34892;
    if (!kept)
      photometric = 1;
  }
  (void)pixmap;
  int32_t extra = 0;
  if (GetCurItemInt(kExtraSamples, &extra, 1, 0) && extra != 0)
    tags.extra_samples = extra;
  // Separate planes are not kept for a single sample or for the JPEG compressions 6 and 7: a tag
  // value of 2 is turned into 1 there.
  uint32_t planar = 1;
  GetCurItemU32OrDefault(kPlanarConfiguration, &planar, 1, 0);
  tags.planar_configuration = static_cast<int32_t>(planar);
  if (planar == 2 &&
      (tags.samples_per_pixel == 1 || tags.compression == 6 || tags.compression == 7))
    tags.planar_configuration = 1;
  if (const IFDItem* bits = directory(current())->Find(kBitsPerSample)) {
    // Values past the 255 samples a pixel may have describe nothing: a count of billions
    // (of a type without a size, so held in no bytes) is not walked.
    const uint64_t count = std::min<uint64_t>(bits->count, 256);
    for (uint64_t i = 1; i < count; ++i) {
      // All samples must have the same depth. Depths of 5, 6, 5 stop at the second with the
      // message "BitsPerSample 5, 6".
      if (bits->GetUInt(i) != bits->GetUInt(0)) {
        Message("BitsPerSample %d, %d", static_cast<int>(bits->GetUInt(0)),
                static_cast<int>(bits->GetUInt(i)));
        return kUNSF;
      }
    }
  }
  if (tags.bits_per_sample == 0 || tags.bits_per_sample > 64) {
    Message("BitsPerSample %u", tags.bits_per_sample);
    return kUNSF;
  }
  int32_t format = 1;
  if (GetCurItemInt(kSampleFormat, &format, 1, 0))
    tags.sample_format = format;
  if (tags.sample_format == 3) {
    switch (tags.bits_per_sample) {
      case 8:
        tags.sample_format = 1;
        // The parsed directory is changed along with tags, so that a later lookup of SampleFormat
        // agrees with them.
        SetCurItem(kSampleFormat, 1);
        break;
      case 16:
      case 24:
      case 32:
      case 64:
        break;
      default:
        Message("Sample format IEEEFP, bitsPerSample=%d", static_cast<int>(tags.bits_per_sample));
        return kUNSF;
    }
  }
  uint32_t fill = 1;
  GetCurItemU32OrDefault(kFillOrder, &fill, 1, 0);
  tags.fill_order = static_cast<int32_t>(fill);
  if (tags.fill_order == 2 && tags.compression == 34661)
    tags.fill_order = 1;
  return kRCOK;
}

ERetcode Reader::SelectConverter() {
  // Decode calls this twice, so both pointers are cleared to keep a choice of the first call from
  // outliving the second.
  converter_ = nullptr;
  decoder_hook_ = nullptr;
  // Tested before the photometric, so raw samples can be had even from a photometric that has no
  // converter.
  if (rawSamples != 0) {
    converter_ = &Reader::ConvertRawSamples;
    return kRCOK;
  }
  switch (tags.photometric) {
    case 0:
    case 1:
    case 4:
      converter_ = &Reader::ConvertGray;
      return kRCOK;
    case 2:
      converter_ = &Reader::ConvertRGB;
      return kRCOK;
    case 3:
      converter_ = &Reader::ConvertPalette;
      return kRCOK;
    case 5:
      converter_ = &Reader::ConvertSeparated;
      return kRCOK;
    case 6:
      converter_ = &Reader::ConvertYCbCr;
      return kRCOK;
    case 8:
    case 9:
      converter_ = &Reader::ConvertCIELab;
      return kRCOK;
    case 10:
      converter_ = &Reader::ConvertITULab;
      return kRCOK;
    case 32844:
    case 32845:
      converter_ = &Reader::ConvertSGILog;
      return kRCOK;
    case 32803:
    case 34892:
      // The only branch that can also set decoder_hook_.
      return SelectCameraConverter();
    default:
      Message("Unsupported photometric type #%d", static_cast<int>(tags.photometric));
      return kUNSF;
  }
}

ERetcode Reader::Decode(MemoryBitmap* bitmap, int32_t width, int32_t height) {
  // Drops the decoder of an earlier decode and returns the band settings to rows one by one,
  // before anything can fail.
  strips_.Release();
  stream_band_rows_ = 1;
  stream_band_unit_ = 0;
  stream_band_unit_width_ = 1;
  madeGood = nullptr;
  // Holds the decoder so that the early returns below free it, until release() passes it to
  // strips_.
  std::unique_ptr<BaseDecoder> decoder;
  TSL_RETURN_IF_ERROR(NewDecoder(tags.compression, *this, &decoder));
  // This first choice is needed for the hook, which has to reach the decoder before Inspect runs.
  TSL_RETURN_IF_ERROR(SelectConverter());
  if (decoder_hook_ != nullptr)
    (this->*decoder_hook_)(decoder.get());
  TSL_RETURN_IF_ERROR(decoder->Inspect());
  // Inspect may have rewritten tags, the photometric included, so the converter is chosen again.
  // The hook is not run a second time.
  TSL_RETURN_IF_ERROR(SelectConverter());
  if (tags.image_width <= 0 || tags.image_length <= 0) {
    Message("Image width or length 0");
    return kBADI;
  }
  // Camera raw is always unpacked in memory; its rows reach the stream once developed.
  const bool camera = rawSamples == 0 && (tags.photometric == 32803 || tags.photometric == 34892);
  ERetcode begun = strips_.Begin(stream(), camera ? nullptr : output_, decoder.release());
  if (begun.ok())
    begun = strips_.CheckFirstPiece();
  if (!begun.ok()) {
    strips_.Release();
    return begun;
  }
  // Full size is the default; a box left over from an earlier call must not reduce this picture.
  requested_width_ = requested_height_ = -1;
  reduced_ = false;
  if (width != -1 || height != -1) {
    // A side of 0 or less counts as 1, so FitSize never gets an empty box: 0 by 200 becomes 1 by
    // 200.
    uint32_t w = width > 0 ? static_cast<uint32_t>(width) : 1;
    uint32_t h = height > 0 ? static_cast<uint32_t>(height) : 1;
    FitSize(&w, &h, static_cast<uint32_t>(tags.image_width),
            static_cast<uint32_t>(tags.image_length));
    requested_width_ = static_cast<int32_t>(w);
    requested_height_ = static_cast<int32_t>(h);
  }
  const ERetcode rc = (this->*converter_)(bitmap);
  // Runs after a failed conversion too, which is why rc is kept and returned afterwards.
  strips_.End();
  return rc;
}

ERetcode Reader::DecodeImage(MemoryBitmap* bitmap, int32_t width, int32_t height) {
  TSL_RETURN_IF_ERROR(ReadBaseTags(false));
  return Decode(bitmap, width, height);
}

ERetcode Reader::DecodePixmap(CoreBitmap* header) {
  TSL_RETURN_IF_ERROR(ReadBaseTags(true));
  MemoryBitmap temporary;
  const ERetcode rc = Decode(&temporary, -1, -1);
  if (!rc.ok())
    return rc;
  // The header is written only after a successful decode. Its pixels are null because the
  // temporary bitmap does not outlive this call.
  header->pixels = nullptr;
  header->width = temporary.header.width;
  header->height = temporary.header.height;
  header->format = temporary.header.format;
  header->bytes_per_line = 0;
  std::memcpy(header->palette, temporary.header.palette, sizeof(header->palette));
  return kRCOK;
}

// Packs the word from bit 0 up: bytes per sample, channels from bit 3, extra samples from bit 7,
// the 16-bit endian flag at 11, planar at 12, flavour at 13 and colour space from bit 16.
// Contiguous 8-bit RGB gives 1 | 3 << 3 | 4 << 16 = 0x40019. Calling it reads tags anew.
ERetcode Reader::GetColorTransformFormat(uint32_t* format) {
  TSL_RETURN_IF_ERROR(ReadBaseTags(false));
  uint32_t bytes;
  uint32_t endian16 = 0;
  if (tags.bits_per_sample == 8) {
    bytes = 1;
  } else if (tags.bits_per_sample == 16) {
    bytes = 2;
    endian16 = 1;
  } else {
    return kUNSF;
  }
  uint32_t planar = 0;
  // With one sample the planar setting has no meaning, so an odd value is not refused.
  if (tags.samples_per_pixel > 1) {
    if (tags.planar_configuration == 2)
      planar = 1;
    else if (tags.planar_configuration != 1)
      return kUNSF;
  }
  uint32_t extra = 0;
  // The count is capped at the samples per pixel so that the subtraction below cannot wrap around.
  // Four samples with one extra leave three channels.
  if (const IFDItem* item = directory(current())->Find(kExtraSamples))
    extra = static_cast<uint32_t>(std::min<uint64_t>(item->count, tags.samples_per_pixel));
  const uint32_t channels = tags.samples_per_pixel - extra;
  uint32_t flavour = 0;
  uint32_t space;
  switch (tags.photometric) {
    case 0:
      space = 3;
      // Photometric 0 stores white as 0, so it shares the gray space of photometric 1 and differs
      // by this flag.
      flavour = 1;
      break;
    case 1:
      space = 3;
      break;
    case 2:
      space = 4;
      break;
    case 5:
      if (channels < 3)
        return kUNSF;
      // Extra samples are already taken off: four samples give space 6, but 5 when one of them is
      // extra.
      space = channels == 3 ? 5 : 6;
      break;
    case 6: {
      // Without the tag the default of 2, 2 applies, so such a directory has no format word.
      uint32_t sub[2] = {2, 2};
      GetCurItemU32OrDefault(kYCbCrSubSampling, sub, 2, 0);
      if (sub[0] != 1)
        return kUNSF;
      space = 7;
      break;
    }
    case 8:
      space = 10;
      break;
    case 32845:
      space = 8;
      // Replaces the size found from BitsPerSample, so an 8-bit directory also reports two-byte
      // samples here.
      bytes = 2;
      endian16 = 1;
      break;
    default:
      return kUNSF;
  }
  *format = bytes | channels << 3 | extra << 7 | endian16 << 11 | planar << 12 | flavour << 13 |
            space << 16;
  return kRCOK;
}

}  // namespace glib::Libtiff
