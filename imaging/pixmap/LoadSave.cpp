// Load, save, fast save, clone and rectangle copy.
#include "imaging/pixmap/LoadSave.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "imaging/base/system/Memory.h"
#include "imaging/base/system/PlatformSeam.h"
#include "imaging/convert/PixelConverter.h"
#include "imaging/pixmap/ConvertColorspace.h"
#include "imaging/reduce/ColorReducer.h"
#include "platform/win/CodePage.h"

namespace glib::Pixmap {
namespace {

std::string HostPath(const char16_t* path) {
  return seam::ToHostPath(win::Utf16ToUtf8(path));
}

// An output file that exists with at least one byte; an empty file is a name reservation and
// counts as absent.
bool HasContent(const char16_t* path) {
  struct stat info;
  return ::stat(HostPath(path).c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0;
}

void DeletePath(const char16_t* path) {
  if (path != nullptr && path[0] != 0) {
    ::unlink(HostPath(path).c_str());
  }
}

// Opens the output of a file save as the append rule says; null when it cannot be opened.
bool OpenOutput(VStdioFileStream* file, const char16_t* path, ImageSave* options) {
  const char16_t* mode = u"w+b";
  if (options->append != 0) {
    if (HasContent(path)) {
      mode = u"r+b";
    } else {
      options->append = 0;
    }
  }
  return path != nullptr && path[0] != 0 && file->Open(path, mode);
}

// Reads exactly n bytes; false on a short read.
bool ReadExactly(VStream& stream, uint8_t* buffer, size_t n) {
  return n == 0 || stream.Read(buffer, 1, n) == n;
}

}  // namespace

// ---- loading -------------------------------------------------------------------------------

LoadFromStream::LoadFromStream(VStream* stream, uint32_t format_id, ImageLoad* options)
    : Transaction(kKindInPlace | kKindNewImage),
      input(stream),
      load_options(options),
      format_id(format_id) {}

ERetcode LoadFromStream::Run(Pixdata* image, Pixdata* previous) {
  if (image == nullptr || input == nullptr) {
    return kBADA;
  }
  SpoolFile spool(progress, progress_user, image->spool.folder().c_str());
  TSL_RETURN_IF_ERROR(spool.Create(0));
  PixmapLoadContext context;
  context.formatId = format_id;
  context.errorText = &detail_text;
  context.fillColor = fill_color;
  context.spool = &spool;
  context.input = input;
  context.rows = &spool.stream();
  context.base = input->Tell();
  context.load = load_options;
  context.page = page;
  context.tempFolder.Assign(temp_folder);
  context.path.Assign(path);
  context.progress = progress;
  context.progressUser = progress_user;
  const ERetcode result = filters.LoadPixmap(&context);
  if (!result.ok()) {
    return result;  // the new spool file goes with `spool`
  }
  if (!spool.IsOpen()) {
    return kIERR;
  }
  (void)spool.stream().Flush();
  if (previous != nullptr) {
    previous->Assign(*image, nullptr);
  }
  image->CoreBitmap::Assign(context.bitmap);
  image->x_resolution = context.xDpi;
  image->y_resolution = context.yDpi;
  image->spool.TakeOver(spool);
  return kRCOK;
}

LoadFromFile::LoadFromFile(const char16_t* file_path, uint32_t format_id, ImageLoad* options)
    : LoadFromStream(nullptr, format_id, options) {
  path.Assign(file_path);
}

ERetcode LoadFromFile::Run(Pixdata* image, Pixdata* previous) {
  if (path.IsEmpty()) {
    return kMISS;
  }
  VStdioFileStream file;
  if (!file.Open(path.c_str(), u"rb")) {
    return kMISS;
  }
  input = &file;
  const ERetcode result = LoadFromStream::Run(image, previous);
  input = nullptr;
  return result;
}

// ---- saving --------------------------------------------------------------------------------

SaveToStream::SaveToStream(VStream* stream, const char16_t* file_path, ImageSave* save_options)
    : Transaction(kKindSave), output(stream), options(save_options) {
  path.Assign(file_path);
}

ERetcode SaveToStream::Run(Pixdata* image, Pixdata* previous) {
  (void)previous;
  return SaveTo(image, output);
}

ERetcode SaveToStream::SaveTo(Pixdata* image, VStream* stream) {
  if (image == nullptr || options == nullptr) {
    return kBADA;
  }
  if (image->IsEmpty()) {
    return kIDMI;
  }
  std::unique_ptr<Pixdata> temp;
  const EFormat target = options->target;
  const uint64_t width = static_cast<uint64_t>(image->width);
  const uint64_t rows = image->height > 0 ? static_cast<uint64_t>(image->height) : 0;

  if (HasAlpha(image->format) && !HasAlpha(target)) {
    temp = std::make_unique<Pixdata>();
    temp->SetSpoolFolder(image->spool.folder().c_str());
    const uint64_t row_bytes = image->PackedRowBytes();
    TSL_RETURN_IF_ERROR(temp->spool.Create(rows * row_bytes));
    if (row_bytes > SIZE_MAX) {
      return kOMEM;
    }
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[static_cast<size_t>(row_bytes)]);
    if (row == nullptr) {
      return kOMEM;
    }
    // The colour in the pixels' sample order: blue, green, red.
    const Color48 c = background;
    const uint32_t color32 = uint32_t{static_cast<uint8_t>(c.c[2] >> 8)} |
                             (uint32_t{static_cast<uint8_t>(c.c[1] >> 8)} << 8) |
                             (uint32_t{static_cast<uint8_t>(c.c[0] >> 8)} << 16);
    const uint32_t color01 = uint32_t{c.c[2]} | (uint32_t{c.c[1]} << 16);
    VStream& in = image->spool.stream();
    VStream& out = temp->spool.stream();
    if (!in.SetPos(0) || !out.SetPos(0)) {
      return kRERR;
    }
    ProgressCounter counter(static_cast<uint32_t>(width), static_cast<uint32_t>(rows), progress,
                            progress_user, "blend alpha...");
    for (uint64_t y = 0; y < rows; ++y) {
      if (!counter.Step(static_cast<uint32_t>(y))) {
        return kUSRA;
      }
      if (!ReadExactly(in, row.get(), static_cast<size_t>(row_bytes))) {
        return kRERR;
      }
      if (image->format == EFormat::kRgba32) {
        BlendOverColor32(row.get(), static_cast<size_t>(width), color32);
      } else if (image->format == EFormat::kRgba64) {
        BlendOverColor64(row.get(), static_cast<size_t>(width), color01, c.c[0]);
      }
      if (out.Write(row.get(), 1, static_cast<size_t>(row_bytes)) != row_bytes) {
        return kWERR;
      }
    }
    temp->Assign(*image, &temp->spool);
  }

  const uint32_t target_bpp = BitsPerPixel(target);
  if (target_bpp < image->BitsPerPixel() && target_bpp <= 8) {
    if (options->colors < 2 || options->colors > 256) {
      options->colors = 256;
    }
    ConvertColorspace convert(target);
    convert.background = background;
    convert.tree_depth = options->tree_depth;
    convert.colors = options->colors;
    convert.dither = options->dither;
    convert.gray = (options->gray != 0 || ColorType(target) == kColorGray) ? 1 : 0;
    convert.SetProgress(progress, progress_user);
    if (temp == nullptr) {
      temp = std::make_unique<Pixdata>();
      temp->SetSpoolFolder(image->spool.folder().c_str());
      convert.output = temp.get();
      TSL_RETURN_IF_ERROR(convert.Run(image, nullptr));
    } else {
      TSL_RETURN_IF_ERROR(convert.Run(temp.get(), nullptr));
    }
  }

  Pixdata* source = temp != nullptr ? temp.get() : image;
  PixmapSaveContext context;
  context.bitmap.Assign(*source);
  context.bitmap.pixels = nullptr;
  context.errorText = &detail_text;
  context.background = background;
  context.rows = &source->spool.stream();
  context.output = stream;
  context.outputStart = stream != nullptr ? stream->Tell() : 0;
  context.save = options;
  context.xDpi = options->x_resolution != 0.0f ? options->x_resolution : image->x_resolution;
  context.yDpi = options->y_resolution != 0.0f ? options->y_resolution : image->y_resolution;
  context.image = image;
  context.tempFolder.Assign(working_folder);
  context.outputName.Assign(path);
  context.progress = progress;
  context.progressUser = progress_user;
  if (!context.rows->SetPos(0)) {
    return kRERR;
  }
  return filters.SavePixmap(&context);
}

SaveToFile::SaveToFile(const char16_t* file_path, ImageSave* save_options)
    : SaveToStream(nullptr, file_path, save_options) {}

ERetcode SaveToFile::Run(Pixdata* image, Pixdata* previous) {
  (void)previous;
  if (options == nullptr) {
    return kBADA;
  }
  ERetcode result;
  if (options->open_file != 0) {
    VStdioFileStream file;
    if (!OpenOutput(&file, path.c_str(), options)) {
      return kWERR;
    }
    result = SaveTo(image, &file);
    if (file.Flush() != 0 && result.ok()) {
      result = kWERR;
    }
    file.Close();
  } else {
    result = SaveTo(image, nullptr);
  }
  if (!result.ok() && options->append == 0) {
    DeletePath(path.c_str());
  }
  return result;
}

// ---- fast save -----------------------------------------------------------------------------

VStdioFileStream2::VStdioFileStream2(FILE* file,
                                     ColorReducer* reducer,
                                     uint32_t width,
                                     uint32_t target_bits)
    : reducer_(reducer),
      width_(width),
      target_row_bytes_((uint64_t{width} * target_bits + 7) / 8),
      buffer_(new (std::nothrow) uint8_t[size_t{width} * 3 + 1]) {
  file_ = file;
}

VStdioFileStream2::~VStdioFileStream2() {
  file_ = nullptr;  // the spool file owns it
  delete[] buffer_;
}

size_t VStdioFileStream2::Read(void* buffer, size_t size, size_t count) {
  if (buffer == nullptr || buffer_ == nullptr || size == 0 || target_row_bytes_ == 0) {
    return 0;
  }
  const uint64_t bytes = uint64_t{size} * count;
  if (bytes / size != count || bytes % target_row_bytes_ != 0) {
    return 0;
  }
  auto* out = static_cast<uint8_t*>(buffer);
  const uint64_t n = bytes / target_row_bytes_;
  for (uint64_t i = 0; i < n; ++i) {
    if (std::fread(buffer_, 1, size_t{width_} * 3, file_) != size_t{width_} * 3) {
      return 0;
    }
    if (reducer_->MapRowTo(out + i * target_row_bytes_, buffer_) == nullptr) {
      return 0;
    }
  }
  return count;
}

TSL_SaveToFile2::TSL_SaveToFile2(const char16_t* file_path,
                                 ImageSave* save_options,
                                 ColorReducer* color_reducer)
    : Transaction(kKindSave), reducer(color_reducer), options(save_options) {
  path.Assign(file_path);
}

ERetcode TSL_SaveToFile2::Run(Pixdata* image, Pixdata* previous) {
  (void)previous;
  if (image == nullptr || options == nullptr || reducer == nullptr) {
    return kBADA;
  }
  if (image->IsEmpty()) {
    return kIDMI;
  }
  const uint32_t target_bits = BitsPerPixel(options->target);
  // The reducer's packed rows must be the target's rows, or the mapped rows would not fit the
  // saver's buffer.
  if (image->BitsPerPixel() != 24 || reducer->width() != image->width ||
      reducer->output_bits() != target_bits) {
    return kBADA;
  }
  VStdioFileStream file;
  if (!OpenOutput(&file, path.c_str(), options)) {
    return kWERR;
  }
  auto rows = std::make_unique<VStdioFileStream2>(image->spool.stream().file(), reducer,
                                                  static_cast<uint32_t>(image->width), target_bits);
  if (!rows->ok()) {
    file.Close();
    return kOMEM;
  }
  Pixdata temp;
  temp.Assign(*image, nullptr);
  temp.format = options->target;
  temp.bytes_per_line = 0;

  PixmapSaveContext context;
  context.bitmap.Assign(temp);
  context.bitmap.pixels = nullptr;
  context.errorText = &detail_text;
  context.background = background;
  context.rows = rows.get();
  context.output = &file;
  context.outputStart = file.Tell();
  context.save = options;
  context.xDpi = options->x_resolution != 0.0f ? options->x_resolution : temp.x_resolution;
  context.yDpi = options->y_resolution != 0.0f ? options->y_resolution : temp.y_resolution;
  context.image = &temp;
  context.tempFolder.Assign(working_folder);
  context.outputName.Assign(path);
  context.progress = progress;
  context.progressUser = progress_user;
  ERetcode result = rows->SetPos(0) ? filters.SavePixmap(&context) : kRERR;
  if (file.Flush() != 0 && result.ok()) {
    result = kWERR;
  }
  file.Close();
  if (!result.ok() && options->append == 0) {
    DeletePath(path.c_str());
  }
  rows.reset();
  return result;  // temp deletes the page's spool file
}

// ---- copies --------------------------------------------------------------------------------

ERetcode Clone::Run(Pixdata* image, Pixdata* previous) {
  (void)previous;
  if (output == nullptr || image == nullptr) {
    return kBADA;
  }
  if (output == image) {
    return kRCOK;
  }
  if (image->IsEmpty()) {
    output->Clear();
    return kRCOK;
  }
  TSL_RETURN_IF_ERROR(output->spool.Create(image->spool.Size()));
  const ERetcode copied = CopyStream(image->spool.stream(), output->spool.stream(), 262143);
  if (!copied.ok()) {
    output->Clear();
    return copied;
  }
  output->Assign(*image, &output->spool);
  return kRCOK;
}

ERetcode GetRect::Run(Pixdata* image, Pixdata* previous) {
  (void)previous;
  if (image == nullptr) {
    return kBADA;
  }
  if (image->IsEmpty()) {
    return kIDMI;
  }
  CoreBitmap* d = destination;
  if (d == nullptr || d->pixels == nullptr || d->format != image->format || x < 0 || y < 0 ||
      d->width < 0 || d->height < 0 || int64_t{x} + d->width > image->width ||
      int64_t{y} + d->height > image->height) {
    return kBADA;
  }
  const uint32_t bpp = image->BitsPerPixel();
  const uint64_t src_row = image->PackedRowBytes();
  const uint64_t rect_row = (uint64_t(d->width) * bpp + 7) / 8;
  const uint64_t dst_pitch = d->GetRowBytes();
  const uint64_t start = uint64_t(y) * src_row + (uint64_t(x) * bpp + 7) / 8;
  const uint32_t v = FormatValue(image->format);
  uint32_t shift = 0;
  if ((v == 0x01010101 || v == 0x02010101) && x % 8 != 0) {
    shift = static_cast<uint32_t>(x % 8);
  } else if (v == 0x02010104 && x % 2 != 0) {
    shift = 4;
  }
  VStream& in = image->spool.stream();
  if (shift == 0) {
    for (int32_t row = 0; row < d->height; ++row) {
      if (!in.SetPos(start + uint64_t(row) * src_row) ||
          !ReadExactly(in, d->pixels + uint64_t(row) * dst_pitch, static_cast<size_t>(rect_row))) {
        return kRERR;
      }
    }
    return kRCOK;
  }
  // The rectangle starts inside a byte: read from one byte earlier and one byte more, and
  // build each destination byte from two neighbouring source bytes.
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[rect_row + 2]());
  if (buffer == nullptr) {
    return kOMEM;
  }
  const uint64_t first = start - 1;
  for (int32_t row = 0; row < d->height; ++row) {
    const uint64_t at = first + uint64_t(row) * src_row;
    // The extra byte may lie past the image's last byte; it then reads as 0.
    const uint64_t available = image->spool.Size() > at ? image->spool.Size() - at : 0;
    const uint64_t want = rect_row + 1 < available ? rect_row + 1 : available;
    std::memset(buffer.get(), 0, rect_row + 2);
    if (want < rect_row || !in.SetPos(at) ||
        !ReadExactly(in, buffer.get(), static_cast<size_t>(want))) {
      return kRERR;
    }
    uint8_t* out = d->pixels + uint64_t(row) * dst_pitch;
    for (uint64_t i = 0; i < rect_row; ++i) {
      out[i] = static_cast<uint8_t>((buffer[i] << shift) | (buffer[i + 1] >> (8 - shift)));
    }
  }
  return kRCOK;
}

}  // namespace glib::Pixmap
