// The JPEG loader: output-format choice, ICC profiles through the imaging core's transform,
// and thumbnails.
#include "imaging/jpeg/Loader.h"

#include <lcms2.h>

#include <cstring>
#include <memory>
#include <new>

#include "imaging/base/VMemStream.h"
#include "imaging/base/VStream.h"
#include "imaging/color/IccTransform.h"

namespace glib::Libjpeg {

namespace {

uint32_t Signature(const uint8_t* profile, size_t size) {
  if (size < 20)
    return 0;
  return (uint32_t{profile[16]} << 24) | (uint32_t{profile[17]} << 16) |
         (uint32_t{profile[18]} << 8) | profile[19];
}

constexpr uint32_t Sig(const char (&s)[5]) {
  return (uint32_t{static_cast<uint8_t>(s[0])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 8) | uint32_t{static_cast<uint8_t>(s[3])};
}

}  // namespace

EFormat ChooseOutputFormat(int32_t model,
                           int32_t precision,
                           int32_t components,
                           int32_t mode,
                           bool raw,
                           bool keep,
                           bool force_rgb) {
  const uint32_t b = precision <= 8 ? 8 : 16;
  const auto n = static_cast<uint32_t>(components);
  EFormat f;
  if (raw) {
    f = MakeFormat(0x3F, 1, n, b);
  } else if (keep) {
    uint32_t type = static_cast<uint32_t>(model);
    if (type == kModelGray)
      type = 2;
    else if (type == kModelYCbCr)
      type = kModelRgb;
    else if (type == kModelYCbCrK)
      type = kModelCmyk;
    f = static_cast<EFormat>((type << 24) | (1U << 16) | (n << 8) | b);
  } else if (mode == 1) {
    f = EFormat::kRgba32;
  } else if (mode == 0) {
    if (model == kModelCmyk || model == kModelYCbCrK)
      f = b == 8 ? EFormat::kRgb24 : EFormat::kRgb48;
    else if (model == kModelGray)
      f = b == 8 ? EFormat::kIndexed8 : EFormat::kRgb48;
    else
      f = static_cast<EFormat>((static_cast<uint32_t>(kModelRgb | (model & kModelAlpha)) << 24) |
                               (1U << 16) | (n << 8) | b);
  } else {
    if (model == kModelGray)
      f = EFormat::kIndexed8;
    else if ((model & kModelAlpha) != 0)
      f = EFormat::kRgba32;
    else
      f = EFormat::kRgb24;
  }
  if (force_rgb) {
    if (HasAlpha(f))
      f = (b == 8 || mode != 0) ? EFormat::kRgba32 : EFormat::kRgba64;
    else
      f = (b == 8 || mode != 0) ? EFormat::kRgb24 : EFormat::kRgb48;
  }
  return f;
}

struct Loader::Profile {
  std::unique_ptr<IccTransform> transform;
  uint32_t channels = 0;
  bool eight_bit = true;
};

Loader::Loader(VStream* input, AllocateFn allocate, ReleaseFn release)
    : Reader(input, allocate, release) {}

Loader::~Loader() = default;

bool Loader::GatherIccProfile() {
  if (!icc_chunks_.empty())
    return true;
  const uint8_t* d = Data();
  for (const MapItem& item : Markers()) {
    if (item.marker != 0xE2)
      continue;
    const uint8_t* p = d + item.offset;
    if (item.length < 143 || std::memcmp(p, "ICC_PROFILE", 12) != 0) {
      icc_chunks_.clear();
      return false;
    }
    icc_chunks_.insert(icc_chunks_.end(), p + 14, p + item.length);
  }
  return !icc_chunks_.empty();
}

bool Loader::PrepareColorProfile(Profile* profile) {
  const uint8_t* bytes = nullptr;
  size_t size = 0;
  uint32_t sig = 0;
  if (profile_mode == 1 || profile_mode == 3) {
    if (!GatherIccProfile()) {
      profile_mode = 0;
    } else {
      bytes = icc_chunks_.data();
      size = icc_chunks_.size();
      sig = Signature(bytes, size);
      if (profile_mode == 3)
        profile_mode = sig == Sig("RGB ") ? 0 : 1;
    }
  } else if (profile_mode == 2) {
    if (profile_data == nullptr || profile_size <= 0) {
      profile_mode = 0;
    } else {
      bytes = profile_data;
      size = static_cast<size_t>(profile_size);
      sig = Signature(bytes, size);
    }
  }
  if (profile_mode == 0)
    return false;
  const int model = color_model & ~(0x40 | kModelAlpha);
  bool suits = true;
  if (model == kModelGray)
    suits = sig == Sig("GRAY");
  else if (model == kModelRgb || model == kModelYCbCr)
    suits = sig == Sig("RGB ");
  else if (model == kModelCmyk || model == kModelYCbCrK)
    suits = sig == Sig("CMYK");
  else if (model == kModelLab)
    suits = sig == Sig("Lab ");
  if (!suits) {
    profile_mode = 0;
    return false;
  }
  keep_color_model = true;
  output_mode = 0;
  const EFormat decode =
      ChooseOutputFormat(color_model, precision, components, 0, raw_components, true, false);
  const bool eight = BitsPerSample(decode) <= 8;
  uint32_t out_type;
  switch (saved_output_mode_) {
    case 0:
      out_type = eight ? TYPE_BGR_8 : TYPE_BGR_16;
      break;
    case 1:
      out_type = TYPE_BGRA_8;
      break;
    default:
      out_type = TYPE_BGR_8;
      break;
  }
  uint32_t in_type;
  uint32_t channels;
  if (sig == Sig("CMYK")) {
    in_type = eight ? TYPE_CMYK_8 : TYPE_CMYK_16;
    channels = 4;
  } else if (sig == Sig("GRAY")) {
    in_type = eight ? TYPE_GRAY_8 : TYPE_GRAY_16;
    channels = 1;
  } else if (sig == Sig("Lab ")) {
    in_type = eight ? TYPE_Lab_8 : TYPE_Lab_16;
    channels = 3;
  } else if (SamplesPerPixel(decode) > 3) {
    in_type = eight ? TYPE_RGBA_8 : TYPE_RGBA_16;
    out_type = TYPE_BGRA_8;
    channels = 4;
  } else {
    in_type = eight ? TYPE_RGB_8 : TYPE_RGB_16;
    channels = 3;
  }
  profile->transform =
      std::make_unique<IccTransform>(bytes, static_cast<uint32_t>(size), nullptr, 0);
  if (!profile->transform->Create(in_type, out_type, bytes, static_cast<uint32_t>(size))) {
    profile->transform.reset();
    return false;
  }
  profile->channels = channels;
  profile->eight_bit = eight;
  return true;
}

ERetcode Loader::DecodeImage(CoreBitmap* header) {
  ERetcode rc = ReadHeader();
  if (!(rc == kRCOK))
    return rc;
  saved_output_mode_ = output_mode;
  if (raw_components) {
    profile_mode = 0;
    header->bytes_per_line = 0;
  }
  Profile profile;
  if (!PrepareColorProfile(&profile))
    profile_mode = 0;
  header->format = ChooseOutputFormat(color_model, precision, components, output_mode,
                                      raw_components, keep_color_model, false);
  rc = DecodeToMemory(header);
  if (!(rc == kRCOK) || profile.transform == nullptr)
    return rc;
  const uint32_t bits = profile.eight_bit ? 8 : 16;
  const EFormat target = ChooseOutputFormat(color_model, precision, components, saved_output_mode_,
                                            false, false, true);
  const bool aligned = header->IsDwordAligned();
  uint8_t* converted = allocate()(header->width, header->height, BitsPerPixel(target), aligned);
  if (converted == nullptr) {
    release()(header->pixels);
    header->pixels = nullptr;
    return kOMEM;
  }
  profile.transform->SetProgress(progress(), progress_user());
  const bool ok = profile.transform->Apply(converted, aligned, 0, BitsPerPixel(target),
                                           header->pixels, static_cast<uint32_t>(header->width),
                                           static_cast<uint32_t>(header->height), 0,
                                           profile.channels, bits, aligned, true);
  release()(header->pixels);
  header->pixels = converted;
  header->format = target;
  return ok ? kRCOK : kUSRA;
}

ERetcode Loader::DecodePixmap(CoreBitmap* header, VStream* rows) {
  ERetcode rc = ReadHeader();
  if (!(rc == kRCOK))
    return rc;
  saved_output_mode_ = output_mode;
  if (raw_components)
    profile_mode = 0;
  Profile profile;
  if (!PrepareColorProfile(&profile))
    profile_mode = 0;
  header->format = ChooseOutputFormat(color_model, precision, components, output_mode,
                                      raw_components, keep_color_model, false);
  if (profile.transform == nullptr)
    return DecodeToStream(header, rows);
  // Decode in the native model into memory, then transform row by row into the stream.
  std::unique_ptr<VMemStream> decoded(VMemStream::Create());
  if (decoded == nullptr)
    return kOMEM;
  rc = DecodeToStream(header, decoded.get());
  if (!(rc == kRCOK))
    return rc;
  const EFormat target = ChooseOutputFormat(color_model, precision, components, saved_output_mode_,
                                            false, false, true);
  const uint64_t in_row = (uint64_t{BitsPerPixel(header->format)} * header->width + 7) / 8;
  const uint64_t out_row = (uint64_t{BitsPerPixel(target)} * header->width + 7) / 8;
  std::vector<uint8_t> in;
  std::vector<uint8_t> out;
  try {
    in.resize(in_row);
    out.resize(out_row);
  } catch (const std::bad_alloc&) {
    return kOMEM;
  }
  decoded->SetPos(0);
  ProgressCounter counter(static_cast<uint32_t>(header->width),
                          static_cast<uint32_t>(header->height), progress(), progress_user(),
                          "color profile...");
  for (int32_t y = 0; y < header->height; ++y) {
    if (!counter.Step(static_cast<uint32_t>(y)))
      return kUSRA;
    if (decoded->Read(in.data(), 1, in_row) != in_row) {
      if (first_bad_row != -1)
        break;  // damaged data ended the rows: the caller completes them
      return kRERR;
    }
    profile.transform->Transform(out.data(), in.data(), static_cast<uint32_t>(header->width));
    if (rows->Write(out.data(), 1, out_row) != out_row)
      return kWERR;
  }
  header->format = target;
  return kRCOK;
}

ERetcode Loader::DecodeRGB(CoreBitmap* header) {
  ERetcode rc = ReadHeader();
  if (!(rc == kRCOK))
    return rc;
  header->format = (color_model & kModelAlpha) != 0 ? EFormat::kRgba32 : EFormat::kRgb24;
  return DecodeRaster(header);
}

bool Loader::ReadJfifThumbnail(const MapItem& item, CoreBitmap* header) {
  const uint8_t* p = Data() + item.offset;
  const uint32_t len = item.length;
  if (len < 5)
    return false;
  int tw;
  int th;
  bool palette;
  uint32_t at;
  if (std::memcmp(p, "JFIF", 5) == 0) {
    if (len < 14)
      return false;
    tw = p[12];
    th = p[13];
    palette = false;
    at = 14;
  } else if (std::memcmp(p, "JFXX", 5) == 0) {
    if (len < 8)
      return false;
    const int code = p[5];
    tw = p[6];
    th = p[7];
    if (code == 0x10) {
      VMemStream nested(const_cast<uint8_t*>(p + 6), len - 6);
      Loader thumb(&nested, allocate(), release());
      return thumb.DecodeImage(header) == kRCOK;
    }
    if (code != 0x11 && code != 0x13)
      return false;
    palette = code == 0x11;
    at = 8;
  } else {
    return false;
  }
  if (tw == 0 || th == 0 || allocate() == nullptr)
    return false;
  const uint64_t pixels = uint64_t{static_cast<uint32_t>(tw)} * static_cast<uint32_t>(th);
  const uint64_t need = palette ? 768 + pixels : 3 * pixels;
  if (at + need > len)
    return false;
  uint8_t* raster = allocate()(tw, th, 24, true);
  if (raster == nullptr)
    return false;
  const uint32_t stride = (static_cast<uint32_t>(tw) * 3 + 3) & ~3U;
  const uint8_t* pal = p + at;
  const uint8_t* src = p + at + (palette ? 768 : 0);
  for (int y = 0; y < th; ++y) {
    uint8_t* row = raster + static_cast<size_t>(y) * stride;
    for (int x = 0; x < tw; ++x, row += 3) {
      const uint8_t* rgb = palette ? pal + 3 * size_t{*src++} : (src += 3) - 3;
      row[0] = rgb[2];
      row[1] = rgb[1];
      row[2] = rgb[0];
    }
  }
  header->pixels = raster;
  header->width = tw;
  header->height = th;
  header->bytes_per_line = -1;
  header->format = EFormat::kRgb24;
  return true;
}

ERetcode Loader::ExtractThumbnail(CoreBitmap* header) {
  const uint8_t* d = Data();
  if (d == nullptr)
    return kIERR;
  for (const MapItem& item : Markers()) {
    if (item.marker == 0xE0 && ReadJfifThumbnail(item, header))
      return kRCOK;
    if (item.marker == 0xE1 && item.length > 15 &&
        std::memcmp(d + item.offset, "Exif\0\0", 6) == 0) {
      exif_block_.assign(d + item.offset + 6, d + item.offset + item.length);
      return kCFLT;
    }
  }
  return kTMIS;
}

bool Loader::GetThumbnailData(const uint8_t** data, uint32_t* size) const {
  if (exif_block_.empty())
    return false;
  *data = exif_block_.data();
  *size = static_cast<uint32_t>(exif_block_.size());
  return true;
}

}  // namespace glib::Libjpeg
