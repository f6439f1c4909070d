// imgtool jpeg-save: writes a PNM or PAM image as JPEG through the JPEG saver.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "imaging/base/VStdioFileStream.h"
#include "imaging/jpeg/Saver.h"
#include "imaging/jpeg/SaverOptions.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/ReadFile.h"

namespace {

using glib::EFormat;

const char kUsage[] =
    "usage: imgtool jpeg-save IN.pnm OUT.jpg [options]\n"
    "  IN: P5/P6 with maxval 255, 4095 or 65535, or P7 CMYK (maxval 255)\n"
    "  --frame baseline|extended|progressive|lossless\n"
    "  --model gray|rgb|ycbcr|cmyk|ycck   --bits 8|12|16   --quality N\n"
    "  --sampling HEX (e.g. 22111100)   --restart ROWS   --optimize   --no-interleave\n"
    "  --predictor N (-1 automatic)   --pt N   --exif FILE   --iptc FILE\n"
    "  --thumb W H   --no-comment   --dpi N\n";

struct Image {
  int width = 0;
  int height = 0;
  EFormat format = EFormat::kUnknown;
  cli::FileBytes file;              // the whole file: an 8-bit raster is read in place, not copied
  std::vector<uint8_t> swapped;     // a 16-bit raster in machine byte order
  const uint8_t* pixels = nullptr;  // null when the rows are read from the file
  size_t row_bytes = 0;
  size_t raster_offset = 0;  // where the rows begin in the file
};

// Parses the PNM header tokens, skipping comments.
bool NextToken(std::span<const uint8_t> data, size_t* pos, std::string* token) {
  token->clear();
  while (*pos < data.size()) {
    const char c = static_cast<char>(data[*pos]);
    if (c == '#') {
      while (*pos < data.size() && data[*pos] != '\n') {
        ++*pos;
      }
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++*pos;
    } else {
      break;
    }
  }
  while (*pos < data.size() && !std::isspace(data[*pos])) {
    token->push_back(static_cast<char>(data[(*pos)++]));
  }
  return !token->empty();
}

// Reads the header from `data` (the file's first bytes; `file_size` bytes in all) into
// `image`, with the raster's offset. False with `error` set for a bad header; false with
// `error` empty when the header does not end inside `data`.
bool ParseHeader(std::span<const uint8_t> data,
                 uint64_t file_size,
                 Image* image,
                 std::string* error) {
  error->clear();
  size_t pos = 0;
  std::string magic, token;
  NextToken(data, &pos, &magic);
  int samples = 0;
  long maxval = 0;
  long width = 0, height = 0;
  if (magic == "P5" || magic == "P6") {
    samples = magic == "P5" ? 1 : 3;
    if (!NextToken(data, &pos, &token) || (width = std::atol(token.c_str())) <= 0 ||
        !NextToken(data, &pos, &token) || (height = std::atol(token.c_str())) <= 0 ||
        !NextToken(data, &pos, &token) || (maxval = std::atol(token.c_str())) <= 0) {
      *error = "bad PNM header";
      return false;
    }
    ++pos;  // the single whitespace byte before the raster
  } else if (magic == "P7") {
    while (NextToken(data, &pos, &token) && token != "ENDHDR") {
      std::string value;
      NextToken(data, &pos, &value);
      if (token == "WIDTH")
        width = std::atol(value.c_str());
      if (token == "HEIGHT")
        height = std::atol(value.c_str());
      if (token == "DEPTH")
        samples = std::atoi(value.c_str());
      if (token == "MAXVAL")
        maxval = std::atol(value.c_str());
    }
    ++pos;
    if (samples != 4 || maxval != 255 || width <= 0 || height <= 0) {
      *error = "only 8-bit CMYK PAM files are taken";
      return false;
    }
  } else {
    *error = "not a P5, P6 or P7 file";
    return false;
  }
  if (width > 65535 || height > 65535 || (maxval != 255 && maxval != 4095 && maxval != 65535)) {
    *error = "unsupported size or maxval";
    return false;
  }
  // The byte that ends the header must be inside `data`: a header cut there may have lost
  // the rest of its last token.
  if (pos > data.size() || !std::isspace(data[pos - 1]))
    return false;
  const int bytes = maxval == 255 ? 1 : 2;
  const size_t row = static_cast<size_t>(width) * samples * bytes;
  if ((file_size - pos) / row < static_cast<size_t>(height)) {
    *error = "raster is truncated";
    return false;
  }
  image->width = static_cast<int>(width);
  image->height = static_cast<int>(height);
  image->row_bytes = row;
  image->raster_offset = pos;
  const int bits = maxval == 255 ? 8 : maxval == 4095 ? 12 : 16;
  if (samples == 4) {
    image->format = EFormat::kCmyk32;
  } else {
    image->format =
        glib::MakeFormat(samples == 1 ? glib::kColorGray : glib::kColorRGB, glib::kDataUInt,
                         static_cast<uint32_t>(samples), static_cast<uint32_t>(bits));
  }
  return true;
}

// How much of the file is read for its header first.
constexpr size_t kHeaderBytes = size_t{4} * 1024;
// The input and output stream buffers: large enough for few system calls, small enough to
// stay in the cache.
constexpr size_t kStreamBuffer = size_t{256} * 1024;

// Reads the PNM header. An 8-bit raster is left in the file when `need_pixels` is false: the
// saver reads it row by row into one buffer that stays in the cache, which costs less than
// reading a page-sized raster through fresh memory or a mapping. Otherwise the file is mapped
// and the rows are read in place (16-bit samples swapped into machine order).
bool LoadPnm(const std::string& path, bool need_pixels, Image* image, std::string* error) {
  if (!need_pixels) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
      *error = "cannot read " + path;
      return false;
    }
    // Pipes and devices are read whole below: bytes read here could not be read again.
    struct stat st {};
    const bool regular = ::fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    std::vector<uint8_t> head(regular ? kHeaderBytes : 0);
    head.resize(std::fread(head.data(), 1, head.size(), f));
    std::fclose(f);
    if (regular && head.size() >= 2 &&
        ParseHeader(head, static_cast<uint64_t>(st.st_size), image, error)) {
      if (glib::BitsPerSample(image->format) == 8)
        return true;
    } else if (!error->empty() && head.size() < kHeaderBytes) {
      return false;  // the whole file was read: its header is bad
    }
    error->clear();
  }
  if (!image->file.Open(path) || image->file.size() < 2) {
    *error = "cannot read " + path;
    return false;
  }
  const std::span<const uint8_t> data(image->file.data(), image->file.size());
  if (!ParseHeader(data, data.size(), image, error)) {
    if (error->empty())
      *error = "bad PNM header";
    return false;
  }
  image->pixels = data.data() + image->raster_offset;
  if (glib::BitsPerSample(image->format) > 8) {
    // PNM stores 16-bit samples big-endian; the format wants machine words.
    image->swapped.assign(image->pixels,
                          image->pixels + image->row_bytes * static_cast<size_t>(image->height));
    for (size_t i = 0; i + 1 < image->swapped.size(); i += 2) {
      std::swap(image->swapped[i], image->swapped[i + 1]);
    }
    image->pixels = image->swapped.data();
  }
  return true;
}

EFormat TargetFor(const std::string& model, int bits) {
  using glib::MakeFormat;
  if (model == "gray")
    return MakeFormat(glib::kColorGray, 1, 1, static_cast<uint32_t>(bits));
  if (model == "rgb")
    return MakeFormat(glib::kColorRGB, 1, 3, static_cast<uint32_t>(bits));
  if (model == "ycbcr")
    return bits == 12 ? EFormat::kYCbCr36 : EFormat::kYCbCr24;
  if (model == "cmyk")
    return EFormat::kCmyk32;
  if (model == "ycck")
    return bits == 12 ? EFormat::kYCbCrK48 : EFormat::kYCbCrK32;
  return EFormat::kUnknown;
}

// An RGB thumbnail by nearest-neighbour sampling of the image.
std::vector<uint8_t> MakeThumbnail(const Image& image, int w, int h) {
  std::vector<uint8_t> thumb(static_cast<size_t>(w) * h * 3);
  const int samples = static_cast<int>(glib::SamplesPerPixel(image.format));
  const int bytes = glib::BitsPerSample(image.format) > 8 ? 2 : 1;
  const int shift = glib::BitsPerSample(image.format) - 8;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t sx = static_cast<size_t>(x) * image.width / w;
      const size_t sy = static_cast<size_t>(y) * image.height / h;
      const uint8_t* p = image.pixels + sy * image.row_bytes + sx * samples * bytes;
      for (int c = 0; c < 3; ++c) {
        const size_t i = samples >= 3 ? static_cast<size_t>(c) : 0;
        uint32_t v = bytes == 1 ? p[i] : static_cast<uint32_t>(p[2 * i] | (p[2 * i + 1] << 8));
        thumb[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(v >> shift);
      }
    }
  }
  return thumb;
}

}  // namespace

int RunJpegSave(int argc, char** argv) {
  if (argc < 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string in_path = argv[1], out_path = argv[2];
  glib::Libjpeg::JpegSaveOptions options;
  std::string model = "ycbcr", frame = "baseline";
  int bits = 0, thumb_w = 0, thumb_h = 0;
  double dpi = 96;
  std::vector<uint8_t> exif, iptc;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    auto next = [&]() -> const char* {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--frame")
      frame = next();
    else if (arg == "--model")
      model = next();
    else if (arg == "--bits")
      bits = std::atoi(next());
    else if (arg == "--quality")
      options.quality = std::atoi(next());
    else if (arg == "--sampling")
      options.sampling = static_cast<uint32_t>(std::strtoul(next(), nullptr, 16));
    else if (arg == "--restart")
      options.restart_interval = std::atoi(next());
    else if (arg == "--optimize")
      options.optimize = true;
    else if (arg == "--no-interleave")
      options.interleave = false;
    else if (arg == "--predictor")
      options.predictor = std::atoi(next());
    else if (arg == "--pt")
      options.point_transform = std::atoi(next());
    else if (arg == "--no-comment")
      options.comment = false;
    else if (arg == "--dpi")
      dpi = std::atof(next());
    else if (arg == "--exif") {
      if (!cli::ReadFile(next(), &exif))
        return cli::FailSystem(argv[i], win::Win32FromErrno(errno));
    } else if (arg == "--iptc") {
      if (!cli::ReadFile(next(), &iptc))
        return cli::FailSystem(argv[i], win::Win32FromErrno(errno));
    } else if (arg == "--thumb") {
      thumb_w = std::atoi(next());
      thumb_h = std::atoi(next());
    } else {
      std::fprintf(stderr, "unknown option %s\n%s", arg.c_str(), kUsage);
      return 2;
    }
  }
  if (frame == "baseline")
    options.frame_kind = glib::Libjpeg::kFrameBaseline;
  else if (frame == "extended")
    options.frame_kind = glib::Libjpeg::kFrameExtended;
  else if (frame == "progressive")
    options.frame_kind = glib::Libjpeg::kFrameProgressive;
  else if (frame == "lossless")
    options.frame_kind = glib::Libjpeg::kFrameLossless;
  else {
    std::fprintf(stderr, "unknown frame kind %s\n", frame.c_str());
    return 2;
  }

  Image image;
  std::string error;
  if (!LoadPnm(in_path, thumb_w > 0, &image, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  if (bits == 0) {
    bits = std::min<int>(static_cast<int>(glib::BitsPerSample(image.format)),
                         options.frame_kind == glib::Libjpeg::kFrameLossless ? 16 : 8);
  }
  if (image.format == EFormat::kCmyk32 && model == "ycbcr")
    model = "cmyk";
  options.exif = exif.empty() ? nullptr : exif.data();
  options.exif_length = exif.size();
  options.iptc = iptc.empty() ? nullptr : iptc.data();
  options.iptc_length = iptc.size();
  options.target = TargetFor(model, bits);

  glib::Libjpeg::Saver saver;
  gen::basic_string<char> error_text;
  saver.error_text = &error_text;
  saver.swap_channels = false;  // PNM rows are red, green, blue already
  glib::Libjpeg::ApplySaveOptions(options, dpi, dpi, &saver);
  if (thumb_w > 0) {
    const std::vector<uint8_t> thumb = MakeThumbnail(image, thumb_w, thumb_h);
    if (!saver.WriteJFIF(thumb_w, thumb_h, thumb.data())) {
      std::fprintf(stderr, "thumbnail %dx%d not written (sides 1..255)\n", thumb_w, thumb_h);
    }
  }
  glib::Libjpeg::SourceImage source;
  source.pixels = image.pixels;
  source.width = image.width;
  source.height = image.height;
  source.row_bytes = static_cast<int64_t>(image.row_bytes);
  source.format = image.format;
  // Large stream buffers: a system call per row costs more than the row's coding here.
  std::unique_ptr<char[]> row_buffer;
  VStdioFileStream rows;
  if (image.pixels == nullptr) {
    if (!rows.Open(in_path.c_str(), "rb"))
      return cli::FailSystem(in_path, win::Win32FromErrno(errno));
    row_buffer = GiveFileBuffer(rows.file(), kStreamBuffer);
    if (!rows.SetPos(image.raster_offset))
      return cli::FailSystem(in_path, win::Win32FromErrno(errno));
  }
  VStdioFileStream out;
  if (!out.Open(out_path.c_str(), "wb") ||
      std::setvbuf(out.file(), nullptr, _IOFBF, kStreamBuffer) != 0)
    return cli::FailSystem(out_path, win::Win32FromErrno(errno));
  const glib::ERetcode result = saver.Save(source, image.pixels == nullptr ? &rows : nullptr, &out,
                                           options.target, options.gray);
  const bool flushed = out.Flush() == 0;
  out.Close();
  if (!result.ok() || !flushed) {
    std::remove(out_path.c_str());
    return cli::Fail(out_path, result.ok() ? glib::kWERR : result, error_text.c_str());
  }
  return 0;
}

// The command's usage, for "imgtool jpeg-save --help".
const char* JpegSaveUsage() {
  return kUsage;
}
