// The JPEG saver: converter choice, row feeding over all passes, progress, write checks.
#include "imaging/jpeg/Saver.h"

#include <new>
#include <vector>

namespace glib::Libjpeg {

namespace {

// The converter output (the encoder's input) for a target colour model.
EFormat EncoderInput(EFormat target, EFormat source) {
  switch (target) {
    case EFormat::kCmyk32:
    case EFormat::kYCbCrK32:
      return source == EFormat::kCmyk32 ? EFormat::kCmyk32 : EFormat::kRgba32;
    case EFormat::kYCbCr24:
      return EFormat::kRgb24;
    case EFormat::kYCbCr36:
      return EFormat::kRgb36;
    case EFormat::kYCbCrK48:
      return EFormat::kRgba48;
    default:
      return target;
  }
}

}  // namespace

void Saver::WriteBytes(const uint8_t* data, size_t length) {
  if (write_failed_ || output_ == nullptr) {
    write_failed_ = true;
    return;
  }
  if (output_->Write(data, 1, length) != length) {
    write_failed_ = true;
  }
}

ERetcode Saver::Save(const SourceImage& source,
                     VStream* rows,
                     VStream* output,
                     EFormat target,
                     bool gray) {
  if (used_ || output == nullptr || (rows == nullptr && source.pixels == nullptr)) {
    return kBADA;
  }
  used_ = true;
  output_ = output;
  color_model = target;
  // Indexed targets keep the indexed model, which every encoder refuses.
  if (ColorType(target) == kColorIndexed) {
    return ReportUnsupported(kUNSF, false);
  }
  const EFormat input = EncoderInput(target, source.format);
  const bool gray_levels = BitsPerPixel(target) == 8 ? true : gray;
  if (source.width < 1 || source.height < 1 || source.RowBytes() == 0 ||
      source.RowBytes() * 8 < uint64_t{StoredBitsPerPixel(source.format)} * source.width) {
    return kBADA;
  }
  TSL_RETURN_IF_ERROR(converter_.Setup(source, input, gray_levels, swap_channels, 0xFFFF));
  input_format = input;
  width = source.width;
  height = source.height;
  TSL_RETURN_IF_ERROR(CreateEncoder());
  if (PassCount() == 0) {
    return kBADA;
  }
  const ERetcode result = SaveRows(source, rows);
  if (write_failed_) {
    return kWERR;
  }
  return result;
}

ERetcode Saver::SaveRows(const SourceImage& source, VStream* rows) {
  const int passes = PassCount();
  ProgressCounter progress(static_cast<uint32_t>(width), static_cast<uint32_t>(passes * height),
                           progress_, progress_user_, "saving...");
  const uint64_t source_row = source.RowBytes();
  std::vector<uint8_t> read_row;
  std::vector<uint8_t> converted;
  try {
    if (rows != nullptr) {
      read_row.resize(static_cast<size_t>(source_row));
    }
    converted.resize(converter_.OutputRowBytes());
  } catch (const std::bad_alloc&) {
    return kOMEM;
  }
  const uint64_t start = rows != nullptr ? rows->Tell() : 0;
  uint32_t step = 0;
  for (int pass = 0; pass < passes; ++pass) {
    if (rows != nullptr && !rows->SetPos(start)) {
      return kRERR;
    }
    for (int y = 0; y < height; ++y) {
      if (!progress.Step(step++)) {
        return kUSRA;
      }
      const uint8_t* row;
      if (rows != nullptr) {
        if (rows->Read(read_row.data(), 1, read_row.size()) != read_row.size()) {
          return kRERR;
        }
        row = read_row.data();
      } else {
        row = source.pixels + static_cast<size_t>(y) * static_cast<size_t>(source_row);
      }
      if (!converter_.copies()) {
        converter_.Convert(row, converted.data());
        row = converted.data();
      }
      TSL_RETURN_IF_ERROR(PutRow(row));
      if (write_failed_) {
        return kWERR;
      }
    }
  }
  return kRCOK;
}

}  // namespace glib::Libjpeg
