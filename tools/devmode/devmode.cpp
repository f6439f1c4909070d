// Prints a device mode field by field: "devmode default" for a fresh one, "devmode dump FILE"
// for a stored block, "devmode show PRINTER [--global]" for this user's device mode of a printer
// or the printer's global one. Each line gives the field's offset in the block, its name and its
// value. "devmode output PRINTER PATH [--format NAME]" makes the printer's jobs for this user write
// to PATH unattended, in the format NAME.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "driver/shared/DevMode.h"
#include "platform/spooler/WinSpool.h"
#include "platform/win/CodePage.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/PrinterDefault.h"

namespace {

const char kUsage[] =
    "usage: devmode default\n"
    "       devmode dump FILE\n"
    "       devmode show PRINTER [--global]\n"
    "       devmode output PRINTER PATH [--format bmp|gif|jpeg|tiff|pcx|dcx|png|pdf]\n"
    "\n"
    "default and dump print a fresh or a stored device mode field by field; show prints this\n"
    "user's device mode of the printer, or with --global the printer's own default. output makes "
    "the\n"
    "printer's jobs for this user go to PATH without asking, in the format given (else the\n"
    "one set before); PATH may hold &[PageNo] for the page number. An administrator's run\n"
    "also makes this the printer's default, for jobs that bring no settings of their own.\n";

// The output formats by their number in the device mode.
const char* const kFormatNames[] = {"bmp", "gif", "jpeg", "tiff", "pcx", "dcx", "png", "pdf"};

// The system error of a failed call: its text, and what to do where known.
int Failed(const std::string& what) {
  return cli::FailSystem(what, GetLastError());
}

const uint8_t* g_base;
size_t g_size;

void Number(size_t offset, const char* name, size_t width, bool is_signed = false) {
  if (offset + width > g_size) {
    std::printf("%5zu %-28s (outside the block)\n", offset, name);
    return;
  }
  uint64_t raw = 0;
  std::memcpy(&raw, g_base + offset, width);
  if (is_signed) {
    int64_t v = width == 1   ? static_cast<int8_t>(raw)
                : width == 2 ? static_cast<int16_t>(raw)
                             : static_cast<int32_t>(raw);
    std::printf("%5zu %-28s %lld\n", offset, name, static_cast<long long>(v));
  } else {
    std::printf("%5zu %-28s %llu (0x%llx)\n", offset, name, static_cast<unsigned long long>(raw),
                static_cast<unsigned long long>(raw));
  }
}

void Text(size_t offset, const char* name, size_t chars) {
  std::u16string text;
  for (size_t i = 0; i < chars && offset + 2 * i + 2 <= g_size; ++i) {
    char16_t c;
    std::memcpy(&c, g_base + offset + 2 * i, 2);
    if (c == 0) {
      break;
    }
    text.push_back(c);
  }
  std::printf("%5zu %-28s \"%s\"\n", offset, name, win::Utf16ToUtf8(text).c_str());
}

#define PUB(field, width, sign) Number(offsetof(DEVMODEW, field), #field, width, sign)
#define PRIV(member, name, width, sign) \
  Number(size + offsetof(PrivateDevMode, member), name, width, sign)
#define PRIVTEXT(member, name, chars) Text(size + offsetof(PrivateDevMode, member), name, chars)

int Dump(const std::vector<uint8_t>& block) {
  g_base = block.data();
  g_size = block.size();
  if (block.size() < kMinPublicSize) {
    return cli::FailText("dump", "a device mode has at least " + std::to_string(kMinPublicSize) +
                                     " bytes, this block " + std::to_string(block.size()));
  }
  Text(0, "dmDeviceName", 32);
  PUB(dmSpecVersion, 2, false);
  PUB(dmDriverVersion, 2, false);
  PUB(dmSize, 2, false);
  PUB(dmDriverExtra, 2, false);
  PUB(dmFields, 4, false);
  PUB(dmOrientation, 2, true);
  PUB(dmPaperSize, 2, true);
  PUB(dmPaperLength, 2, true);
  PUB(dmPaperWidth, 2, true);
  PUB(dmScale, 2, true);
  PUB(dmCopies, 2, true);
  PUB(dmDefaultSource, 2, true);
  PUB(dmPrintQuality, 2, true);
  PUB(dmColor, 2, true);
  PUB(dmDuplex, 2, true);
  PUB(dmYResolution, 2, true);
  PUB(dmTTOption, 2, true);
  PUB(dmCollate, 2, true);
  Text(offsetof(DEVMODEW, dmFormName), "dmFormName", 32);
  DevModeHolder holder(reinterpret_cast<DEVMODEW*>(const_cast<uint8_t*>(block.data())),
                       block.size(), 0);
  if (holder.private_part() == nullptr) {
    std::printf("no private part\n");
    return 0;
  }
  size_t size = holder.public_span();
  std::printf("private part at %zu\n", size);
  PRIV(version, "version", 2, false);
  PRIV(revision, "revision", 2, false);
  PRIV(image.format, "format", 1, false);
  for (BYTE f = 0; f < 8; ++f) {
    FormatBlock b = FormatBlockOf(f);
    size_t at = size + offsetof(PrivateDevMode, image) + b.offset;
    std::string n = kFormatNames[f];
    Number(at, (n + ".flags").c_str(), 4);
    Number(at + 4, (n + ".composition").c_str(), 1);
    Number(at + 6, (n + ".bpp").c_str(), 4);
  }
  PRIV(image.gif.frame_delay, "gif.frameDelay", 4, false);
  PRIV(image.jpeg.quality, "jpeg.quality", 4, false);
  PRIV(image.jpeg.options, "jpeg.options", 4, false);
  PRIV(image.tiff.compression, "tiff.compression", 1, false);
  PRIV(image.tiff.quality, "tiff.quality", 4, false);
  PRIV(image.tiff.segmentation, "tiff.segmentation", 1, false);
  PRIV(image.tiff.fill_order, "tiff.fillOrder", 1, false);
  PRIV(image.png.compression, "png.compression", 4, false);
  PRIV(image.pdf.compression, "pdf.compression", 1, false);
  PRIV(image.pdf.data_format, "pdf.dataFormat", 1, false);
  PRIV(image.pdf.standard, "pdf.standard", 1, false);
  PRIVTEXT(image.pdf.password, "pdf.password", 64);
  PRIV(adjust.crop_mode, "crop.mode", 4, false);
  PRIV(adjust.crop_color, "crop.color", 4, false);
  PRIV(adjust.crop_tolerance, "crop.tolerance", 4, false);
  PRIV(adjust.zoom, "zoom", 4, false);
  PRIV(adjust.zoom_width, "zoom.width", 4, true);
  PRIV(adjust.zoom_height, "zoom.height", 4, true);
  PRIV(adjust.zoom_bkcolor, "zoom.bkcolor", 4, false);
  PRIV(watermark.mode, "watermark.mode", 1, false);
  PRIV(watermark.text.layout, "text.layout", 1, false);
  PRIV(watermark.text.stretch, "text.stretch", 4, false);
  PRIV(watermark.text.pos_x, "text.posX", 4, true);
  PRIV(watermark.text.pos_y, "text.posY", 4, true);
  PRIV(watermark.text.angle, "text.angle", 4, true);
  PRIVTEXT(watermark.text.text, "text.text", 128);
  PRIVTEXT(watermark.text.face, "text.face", 32);
  PRIV(watermark.text.size, "text.size", 2, false);
  PRIV(watermark.text.style, "text.style", 1, false);
  PRIV(watermark.text.color, "text.color", 4, false);
  PRIV(watermark.text.transparency, "text.transparency", 4, false);
  PRIV(watermark.text.bk_color, "text.bkColor", 4, false);
  PRIV(watermark.text.bk_transparency, "text.bkTransparency", 4, false);
  PRIV(watermark.picture.layout, "picture.layout", 1, false);
  PRIVTEXT(watermark.picture.filename, "picture.filename", 260);
  PRIV(output.flags, "output.flags", 4, false);
  PRIVTEXT(output.path, "output.path", 260);
  PRIV(post_print.mode, "postprint.mode", 4, false);
  PRIVTEXT(post_print.app_path, "postprint.appPath", 260);
  PRIVTEXT(post_print.app_params, "postprint.appParams", 260);
  PRIV(options.flags, "options.flags", 4, false);
  PRIVTEXT(options.temp_path, "options.tempFilePath", 260);
  PRIV(resolution.valid, "resolution.valid", 1, false);
  PRIV(resolution.x, "resolution.x", 2, true);
  PRIV(resolution.y, "resolution.y", 2, true);
  PRIVTEXT(job_context.application, "job.application", 260);
  PRIVTEXT(job_context.user, "job.user", 257);
  PRIVTEXT(job_context.computer, "job.computer", 18);
  PRIV(job_context.session_id, "job.sessionId", 4, false);
  PRIVTEXT(job_context.server_user, "job.serverUser", 257);
  PRIV(job_paper_width, "job.paperWidth", 2, true);
  PRIV(job_paper_height, "job.paperHeight", 2, true);
  PRIV(job_time, "job.time", 8, false);
  return 0;
}

}  // namespace

// Sets where a printer's pages go, through the driver's own DocumentProperties (DM_UPDATE
// stores it as the user's device mode) and, for an administrator, as the printer's default;
// says on standard output what it changed. The settings: the output path, no
// dialog, no program after printing, no progress window or messages, so that jobs run
// unattended.
// `format` is an index into kFormatNames, or -1 to keep the format set before.
int SetOutput(const char* printer, const char* path, int format) {
  std::u16string name = win::Utf8ToUtf16(printer);
  std::u16string output = win::Utf8ToUtf16(path);
  if (output.size() >= 260)
    return cli::Usage("the output path has more than 259 characters");
  const std::string what = std::string("printer \"") + printer + "\"";
  LONG size = DocumentPropertiesW(nullptr, nullptr, name.data(), nullptr, nullptr, 0);
  if (size < 0)
    return Failed(what);
  if (size < static_cast<LONG>(sizeof(DEVMODEW) + kPrivateDevModeSize))
    return cli::FailText(what, "its driver has no Tessaline settings");
  std::vector<uint8_t> block(static_cast<size_t>(size));
  auto* dm = reinterpret_cast<DEVMODEW*>(block.data());
  if (DocumentPropertiesW(nullptr, nullptr, name.data(), dm, nullptr, DM_OUT_BUFFER) < 0 ||
      dm->dmDriverExtra < kPrivateDevModeSize)
    return Failed(what + ": reading the settings");
  PrivateDevMode part;
  std::memcpy(&part, block.data() + dm->dmSize, sizeof(part));
  part.output.flags = kOutputOverwrite;
  std::memset(part.output.path, 0, sizeof(part.output.path));
  std::memcpy(part.output.path, output.data(), output.size() * 2);
  part.post_print.mode = 0;
  part.options.flags = 0;
  if (format >= 0)
    part.image.format = static_cast<BYTE>(format);
  std::memcpy(block.data() + dm->dmSize, &part, sizeof(part));
  // Mode bit 0x10 makes the driver take the private settings from the input too, not only the
  // public fields.
  constexpr DWORD kAllSettings = 0x10;
  if (DocumentPropertiesW(nullptr, nullptr, name.data(), dm, dm,
                          DM_IN_BUFFER | DM_OUT_BUFFER | DM_UPDATE | kAllSettings) < 0)
    return Failed(what + ": storing the settings");
  const int stored = part.image.format < 8 ? part.image.format : -1;
  std::printf("%s: this user's jobs go to %s as %s\n", what.c_str(), path,
              stored >= 0 ? kFormatNames[stored] : "the format set before");
  // Also the printer's own default, which jobs that bring no device mode of their own print
  // with; that is the administrators' to set; a user's run sets only the user's own.
  PRINTER_DEFAULTSW all{nullptr, nullptr, PRINTER_ALL_ACCESS};
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.c_str(), &handle, &all)) {
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED)
      return cli::FailSystem(what + ": setting the printer's default", error);
    std::printf("%s: the printer's default is unchanged (only an administrator sets it)\n",
                what.c_str());
    return cli::kDone;
  }
  ClosePrinter(handle);
  if (const int failed = cli::SetPrinterDefault(name, dm, what); failed != cli::kDone)
    return failed;
  std::printf("%s: the printer's default is the same\n", what.c_str());
  return cli::kDone;
}

// This user's device mode of the printer (DocumentProperties) or its global one (level 8).
int Show(const char* printer, bool global) {
  std::u16string name = win::Utf8ToUtf16(printer);
  const std::string what = std::string("printer \"") + printer + "\"";
  std::vector<uint8_t> block;
  if (!global) {
    LONG size = DocumentPropertiesW(nullptr, nullptr, name.data(), nullptr, nullptr, 0);
    if (size <= 0)
      return Failed(what);
    block.resize(static_cast<size_t>(size));
    if (DocumentPropertiesW(nullptr, nullptr, name.data(),
                            reinterpret_cast<DEVMODEW*>(block.data()), nullptr, DM_OUT_BUFFER) < 0)
      return Failed(what + ": reading the settings");
    return Dump(block);
  }
  HANDLE handle = nullptr;
  if (!OpenPrinterW(name.c_str(), &handle, nullptr))
    return Failed(what);
  DWORD needed = 0;
  GetPrinterW(handle, 8, nullptr, 0, &needed);
  std::vector<uint8_t> buffer(needed);
  const bool read =
      needed >= sizeof(PRINTER_INFO_8W) && GetPrinterW(handle, 8, buffer.data(), needed, &needed);
  const DWORD error = GetLastError();
  ClosePrinter(handle);
  if (!read)
    return cli::FailSystem(what + ": reading the printer's default", error);
  auto* dm =
      reinterpret_cast<uint8_t*>(reinterpret_cast<PRINTER_INFO_8W*>(buffer.data())->pDevMode);
  if (!dm || dm < buffer.data() || dm >= buffer.data() + buffer.size())
    return cli::FailText(what, "the printer has no default device mode");
  block.assign(dm, buffer.data() + buffer.size());
  return Dump(block);
}

int main(int argc, char** argv) {
  if (const int done = cli::Start("devmode", kUsage, &argc, argv); done >= 0)
    return done;
  if (argc == 2 && std::strcmp(argv[1], "default") == 0) {
    std::vector<uint8_t> block(sizeof(DEVMODEW) + kPrivateDevModeSize);
    InitDevMode(reinterpret_cast<DEVMODEW*>(block.data()), sizeof(DEVMODEW), block.size());
    return Dump(block);
  }
  if (argc == 3 && std::strcmp(argv[1], "dump") == 0) {
    std::ifstream in(argv[2], std::ios::binary);
    if (!in)
      return cli::FailSystem(argv[2], win::Win32FromErrno(errno));
    // A device mode is at most 64 KB of public part plus 64 KB of private bytes.
    std::vector<uint8_t> block;
    char c;
    while (block.size() < size_t{2} * 65536 && in.get(c)) {
      block.push_back(static_cast<uint8_t>(c));
    }
    return Dump(block);
  }
  if ((argc == 3 || argc == 4) && std::strcmp(argv[1], "show") == 0) {
    if (argc == 4 && std::strcmp(argv[3], "--global") != 0)
      return cli::Usage(std::string("unknown option ") + argv[3]);
    return Show(argv[2], argc == 4);
  }
  if ((argc == 4 || argc == 6) && std::strcmp(argv[1], "output") == 0) {
    int format = -1;
    if (argc == 6) {
      if (std::strcmp(argv[4], "--format") != 0)
        return cli::Usage(std::string("unknown option ") + argv[4]);
      for (int f = 0; f < 8; ++f)
        if (std::strcmp(argv[5], kFormatNames[f]) == 0)
          format = f;
      if (format < 0)
        return cli::Usage(std::string("unknown output format ") + argv[5] +
                          " (bmp, gif, jpeg, tiff, pcx, dcx, png or pdf)");
    }
    return SetOutput(argv[2], argv[3], format);
  }
  return argc < 2 ? cli::Usage() : cli::Usage(std::string("unknown command ") + argv[1]);
}
