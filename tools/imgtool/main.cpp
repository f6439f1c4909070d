// imgtool: developer front end of the imaging library.
//   imgtool detect FILE...
//   imgtool raw2img --width W --height H --format F [--palette FILE] [--rect X,Y,W,H] [--copy]
//                   [--fast --bits 1|4|8 [--no-dither]] RAW OUT
//   imgtool convert IN OUT [--page N] [--dpi D]
//   imgtool rotate IN OUT DEG [--smooth] [--fill RRGGBB]
//   imgtool mirror IN OUT [--h] [--v]
//   imgtool colorspace IN OUT --format F [--colors N] [--gray] [--dither 0|1]
// F is an EFormat value (0x03010308) or a bit count (1, 4, 8, 24, 32, 48, 64).
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/ImageFunctions.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/ConvertColorspace.h"
#include "imaging/pixmap/CreateFromFileDescriptor.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/pixmap/Mirror.h"
#include "imaging/pixmap/Rotate.h"
#include "imaging/reduce/ColorReducer.h"
#include "imaging/registry/FilterManager.h"
#include "pdf/render/BindRenderServices.h"
#include "platform/win/NativePath.h"
#include "platform/win/Status.h"
#include "tools/cli/Cli.h"
#include "tools/cli/ImageInput.h"
#include "tools/cli/SameFile.h"

// Subcommands implemented in their own files.
int RunJpegSave(int argc, char** argv);
int RunFormatSave(int argc, char** argv);
int RunFormatInfo(int argc, char** argv);
int RunFormatThumb(int argc, char** argv);
int RunScale(int argc, char** argv);
int RunCrop(int argc, char** argv);
int RunAutoCrop(int argc, char** argv);
int RunJpegLoad(int argc, char** argv);
int RunWatermark(int argc, char** argv);
int RunTiffSave(int argc, char** argv);
// May return null for a format; OptionsFor then makes plain options itself.
std::unique_ptr<glib::ImageSave> SaveOptionsFor(uint32_t format_id);
uint32_t InputPageCount(const std::string& in, const glib::FormatFunctions& fn);
// A page of 0 means that none was chosen; Convert passes it when --page is absent. In the same way
// a dpi of 0 means that --dpi was not given.
int ConvertPages(const std::string& in,
                 const glib::FilterFormatDesc* source,
                 const std::string& out,
                 uint32_t page,
                 float dpi);
// Returns 0 when the image was loaded and an exit status otherwise, which Convert passes on.
int LoadImageFile(const char* in, glib::Pixmap::Pixdata* image);
// Gives kUnknown when there is no alpha target to use, and Save then chooses by depth.
glib::EFormat AlphaTargetFor(uint32_t id, glib::EFormat source);
const char* JpegLoadUsage();
const char* JpegSaveUsage();
const char* TiffSaveUsage();
const char* GeometryUsageText();
// Returns null for a command it has no text for; CommandUsage then looks in kUsage.
const char* FormatCommandUsage(const std::string& command);

namespace {

// CommandUsage cuts the help of single commands out of this text, so its layout matters. A
// command's first line must contain "imgtool NAME " with the trailing space, its continuation
// lines must begin with at least ten spaces, and the first line of the next command with fewer,
// here seven.
const char kUsage[] =
    "usage: imgtool detect FILE...\n"
    "       imgtool raw2img --width W --height H --format F [--palette FILE]\n"
    "                       [--rect X,Y,W,H] [--copy] [--fast --bits 1|4|8]\n"
    "                       [--no-dither] RAW OUT\n"
    "       imgtool convert IN OUT [--page N] [--dpi D]\n"
    "       imgtool rotate IN OUT DEG [--smooth] [--fill RRGGBB]\n"
    "       imgtool mirror IN OUT [--h] [--v]\n"
    "       imgtool colorspace IN OUT --format F [--colors N] [--gray] [--dither 0|1]\n"
    "       imgtool jpeg-save IN.pnm OUT.jpg [options]\n"
    "       imgtool jpeg-load IN.jpg OUT.pnm [options]\n"
    "       imgtool save IN OUT [--format F] [--bpp N] [--gray] [--rle] [--topdown]\n"
    "                    [--append] [--page N] [options]\n"
    "       imgtool info FILE\n"
    "       imgtool thumb IN OUT [--box WxH] [--fallback]\n"
    "       imgtool scale IN OUT WxH [--fit] [--mode 0|1]\n"
    "       imgtool crop IN OUT X Y W H [--fill RRGGBB]\n"
    "       imgtool autocrop IN OUT --color RRGGBB --tol PERCENT\n"
    "       imgtool watermark PAGE OUT (--text T --font F --size N --angle A [--frame]\n"
    "                       [--transparency P] | --picture FILE) [--emboss 0|1|2]\n"
    "                       [--align H V] [--margins X Y]\n"
    "       imgtool tiff-save RAW OUT.tif --width W --height H --format F [options]\n"
    "\n"
    "detect names the format of each file (exit 1 when one is not recognised).\n"
    "convert reads an image and writes it in the format OUT's extension names. A TIFF, DCX\n"
    "or PDF output receives every page of the input; other outputs receive page N (from 1,\n"
    "default 1). PDF pages are drawn at D dots per inch (default 96).\n"
    "F is a pixel format value (0x03010308) or a bit count (1, 4, 8, 24, 32, 48, 64).\n"
    "imgtool COMMAND --help shows the options of one command.\n";

// The usage of the commands whose text lives here, as a block of kUsage's lines; detailed
// texts of the others come from their own files.
const char kConvertUsage[] =
    "usage: imgtool convert IN OUT [--page N] [--dpi D]\n"
    "  writes IN in the format OUT's extension names. A TIFF, DCX or PDF output receives\n"
    "  every page of the input; other outputs receive page N (from 1, default 1), and a\n"
    "  note on stderr says how many pages the input has. PDF pages are drawn at D dots\n"
    "  per inch (1 to 2400, default 96).\n";
const char kDetectUsage[] =
    "usage: imgtool detect FILE...\n"
    "  prints \"FILE: FORMAT\" for each recognised file and \"FILE: - CODE\" for the\n"
    "  others (MISS: cannot be opened, NSUP: no format recognised); exit 1 when any file\n"
    "  is not recognised.\n";

// The help of one command: its own text, or its lines of the general usage.
std::string CommandUsage(const std::string& command) {
  // Commands with a text of their own are answered first; what is left, such as rotate or
  // watermark, is searched for in kUsage.
  if (command == "convert")
    return kConvertUsage;
  if (command == "detect")
    return kDetectUsage;
  if (command == "jpeg-load")
    return JpegLoadUsage();
  if (command == "jpeg-save")
    return JpegSaveUsage();
  if (command == "tiff-save")
    return TiffSaveUsage();
  if (command == "scale" || command == "crop" || command == "autocrop")
    return GeometryUsageText();
  // The text doubles as the test: null means the command is not one of that group.
  if (const char* text = FormatCommandUsage(command))
    return text;
  // The command's block of lines in the general usage (its first line and the indented
  // lines that continue it).
  const std::string usage = kUsage;
  // The space at the end makes the whole name match, so "conv" does not find the lines of
  // "convert".
  const std::string head = "imgtool " + command + " ";
  const size_t at = usage.find(head);
  // An empty result tells AnswerCommandHelp that there is no help for this word.
  if (at == std::string::npos || command.empty())
    return {};
  // Moves end from newline to newline while the next line starts with ten spaces. For "watermark"
  // the two option lines are taken in, and the tiff-save line, indented by seven, stops the loop.
  size_t end = usage.find('\n', at);
  while (end != std::string::npos && end + 1 < usage.size() &&
         usage.compare(end + 1, 10, "          ") == 0)
    end = usage.find('\n', end + 1);
  // The cut begins at "imgtool", so the "usage: " prefix and the last newline are put back.
  return "usage: " + usage.substr(at, end == std::string::npos ? std::string::npos : end - at) +
         "\n";
}

// "imgtool COMMAND --help" (or -h, before any "--"): the command's own help on standard output.
bool AnswerCommandHelp(int argc, char** argv) {
  // The command is argv[1], so a help option can stand at index 2 at the earliest.
  if (argc < 3)
    return false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Words after "--" are file names, even one spelled "--help".
    if (a == "--")
      return false;
    if (a == "--help" || a == "-h") {
      const std::string text = CommandUsage(argv[1]);
      // For an unknown command main carries on and reports it there.
      if (text.empty())
        return false;
      std::fputs(text.c_str(), stdout);
      // The note on F is added just to texts that mention the option, such as those of raw2img and
      // colorspace.
      if (text.find(" --format F") != std::string::npos)
        std::fputs(
            "F is a pixel format value (0x03010308) or a bit count (1, 4, 8, 24, 32, 48, "
            "64).\n",
            stdout);
      std::fputs("\nExit codes: 0 done, 1 failed, 2 wrong arguments.\n", stdout);
      return true;
    }
  }
  return false;
}

// detail may be null for operations that give no text of their own; an empty string is passed on
// then.
int Fail(const std::string& what, glib::ERetcode code, const gen::basic_string<char>* detail) {
  return cli::Fail(what, code, detail != nullptr ? std::string_view(detail->c_str()) : "");
}

int Usage() {
  return cli::Usage();
}

// A word that is none of the command's options: a file, or an unknown option (starting
// "--"), which gives false.
bool TakeFile(const std::string& word, std::vector<std::string>* files) {
  // Only a double dash marks an option. A word such as "-90" is taken as a file, which is how
  // RotateCommand receives a negative angle.
  if (word.rfind("--", 0) == 0)
    return false;
  files->push_back(word);
  return true;
}

// Returns the exit status, so callers can report and leave in one statement.
int NoFormat(const std::string& out) {
  cli::FailText(out, "no image format has this extension");
  cli::Hint(std::string("images are written as ") + cli::WriteFormats());
  return cli::kFailed;
}

// Save options for the format that the output's extension names.
std::unique_ptr<glib::ImageSave> OptionsFor(const std::string& path) {
  // Null is returned only when the extension is unknown, so callers answer it with NoFormat. A
  // known format without special options gets plain ones that carry just its id.
  const glib::FilterFormatDesc* desc = glib::FilterManager().FindByExtension(path.c_str());
  if (desc == nullptr) {
    return nullptr;
  }
  std::unique_ptr<glib::ImageSave> options = SaveOptionsFor(desc->format_id);
  return options != nullptr ? std::move(options)
                            : std::make_unique<glib::ImageSave>(desc->format_id);
}

// Goes through the whole list even after a file was not recognised; one such file is enough to
// make the exit status 1.
int Detect(int argc, char** argv) {
  int status = 0;
  bool marker_seen = false;
  for (int i = 0; i < argc; ++i) {
    // A first "--" ends the options: the names after it are files whatever they look like.
    if (!marker_seen && std::strcmp(argv[i], "--") == 0) {
      marker_seen = true;
      continue;
    }
    glib::ERetcode word;
    // word receives the reason for a failed lookup and is read only when no format was found.
    const glib::FilterFormatDesc* desc = glib::FilterManager().FindByFile(argv[i], &word);
    // A recognised file shows its format; otherwise why not (missing, not supported).
    if (desc != nullptr) {
      std::printf("%s: %s\n", argv[i], glib::FormatIdToText(desc->format_id));
    } else {
      std::printf("%s: - %s\n", argv[i], cli::CodeLetters(word).c_str());
      status = 1;
    }
  }
  return status;
}

// The shared last step of convert, of the plain raw2img path and of the transforms. It derives the
// save options from the output name, fits their pixel format to the image and returns the exit
// status. Where none of the cases below applies, the target stays as OptionsFor delivered it.
int Save(glib::Pixmap::Pixdata* image, const std::string& out) {
  std::unique_ptr<glib::ImageSave> options = OptionsFor(out);
  if (options == nullptr) {
    return NoFormat(out);
  }
  const uint32_t bits = glib::BitsPerPixel(image->format);
  // Asked first, because an alpha target takes precedence over the BMP rules below.
  const glib::EFormat alpha = AlphaTargetFor(options->format_id, image->format);
  // Keep the alpha where the output holds it, else the depth the rows have; BMP holds grey
  // and indexed rows as palette images.
  if (alpha != glib::EFormat::kUnknown) {
    options->target = alpha;
  } else if (options->format_id == glib::kFormatBMP) {
    if (bits == 1 || bits == 4 || bits == 8) {
      // The depth is placed in the low byte: 4 bits give 0x02010104 and 8 bits give 0x02010108.
      options->target = static_cast<glib::EFormat>(0x02010100u | bits);
    } else if (bits == 24 || bits == 32) {
      // Other depths leave the target that the options came with.
      options->target = image->format;
    }
  }
  // PDF pages keep 1, 4 or 8 bits as palette images; deeper rows are written as RGB.
  if (options->format_id == glib::kFormatPDF) {
    // The cast needs SaveOptionsFor to return a PDFSave for the PDF id; the plain fallback of
    // OptionsFor would not do.
    auto* pdf = static_cast<glib::PDFSave*>(options.get());
    // This runs after the choice above and replaces it, so an alpha target does not survive for
    // PDF. A 32-bit image becomes depth 24 with kRgb24, and a 4-bit one keeps depth 4 with
    // 0x02010104.
    pdf->bit_depth = bits == 1 || bits == 4 || bits == 8 ? static_cast<int32_t>(bits) : 24;
    pdf->target = pdf->bit_depth == 24 ? glib::EFormat::kRgb24
                                       : static_cast<glib::EFormat>(0x02010100u | bits);
  }
  const std::u16string path = win::WidePath(out);
  glib::Pixmap::SaveToFile save(path.c_str(), options.get());
  const glib::ERetcode result = save.Run(image, nullptr);
  return result.ok() ? 0 : Fail(out, result, &save.detail_text);
}

// Base 0 lets format values be typed in hex, as in 0x03010308. At least one digit is needed and
// nothing may follow the number.
bool ParseInt(const char* text, int64_t* value) {
  char* end = nullptr;
  *value = std::strtoll(text, &end, 0);
  return end != text && *end == 0;
}

// An option that takes a whole number: its name and where the number goes.
struct IntOption {
  const char* name;
  int64_t* value;
};

// Takes argv[*i] when it names one of `options` and a value follows it: 1 when the value is a
// whole number (stored, *i moved onto it), -1 when it is not, 0 when argv[*i] is none of them.
int TakeIntOption(std::initializer_list<IntOption> options, int argc, char** argv, int* i) {
  // An option standing last gives 0 as well; the caller then hands it to TakeFile, which refuses
  // it because of its "--".
  if (*i + 1 >= argc)
    return 0;
  for (const IntOption& option : options) {
    if (std::strcmp(argv[*i], option.name) == 0) {
      *i += 1;
      return ParseInt(argv[*i], option.value) ? 1 : -1;
    }
  }
  return 0;
}

// Builds an image over a file of raw rows and writes it in one of two ways. Normally Save picks
// the pixel format; with --fast the 24-bit rows are first read once to gather colour statistics,
// and then saved through a ColorReducer as indexed pixels.
int Raw2Img(int argc, char** argv) {
  int64_t width = -1;
  int64_t height = -1;
  // Width, height and format start at -1 so that a missing option fails the range check after the
  // loop.
  int64_t format = -1;
  int64_t bits = 8;
  int32_t rect[4] = {0, 0, -1, -1};
  bool copy = false;
  bool fast = false;
  bool dither = true;
  std::string palette_file;
  std::vector<std::string> files;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    const int number = TakeIntOption(
        {{"--width", &width}, {"--height", &height}, {"--format", &format}, {"--bits", &bits}},
        argc, argv, &i);
    // The word was a number option with a bad value; a positive result means that option and value
    // are both used up.
    if (number < 0)
      return Usage();
    if (number > 0)
      continue;
    if (a == "--palette" && has_value) {
      palette_file = argv[++i];
    } else if (a == "--rect" && has_value) {
      // sscanf returns how many numbers it stored, so fewer than four count as wrong arguments.
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &rect[0], &rect[1], &rect[2], &rect[3]) != 4) {
        return Usage();
      }
    } else if (a == "--copy") {
      copy = true;
    } else if (a == "--fast") {
      fast = true;
    } else if (a == "--no-dither") {
      dither = false;
    } else if (!TakeFile(a, &files)) {
      return Usage();
    }
  }
  // A format must fit in 32 bits, since it is cast to an EFormat below.
  if (files.size() != 2 || width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX ||
      format < 0 || format > 0xFFFFFFFFll) {
    return Usage();
  }
  // The rows are read from the raw file while the output is written.
  if (cli::RefuseOutputOverInput(files[0], files[1]))
    return cli::kFailed;
  glib::CoreBitmap header;
  header.width = static_cast<int32_t>(width);
  header.height = static_cast<int32_t>(height);
  header.format = format <= 64 ? glib::FormatFromBitCount(static_cast<uint32_t>(format))
                               : static_cast<glib::EFormat>(format);
  if (!palette_file.empty()) {
    // Up to 256 entries of four bytes are read; a shorter file fills just the entries it has.
    FILE* p = std::fopen(palette_file.c_str(), "rb");
    if (p == nullptr)
      return cli::FailSystem(palette_file, win::Win32FromErrno(errno));
    (void)!std::fread(header.palette, 4, 256, p);
    std::fclose(p);
  } else {
    for (uint32_t i = 0; i < 256; ++i) {
      // A grey ramp with the top byte set: the index is repeated in the three colour bytes, so
      // entry 128 is 0xFF808080.
      header.palette[i] = 0xFF000000u | (i * 0x010101u);
    }
    // With one bit per pixel only entries 0 and 1 are used, and the ramp would make entry 1
    // 0xFF010101, almost black. It is set to white instead.
    header.palette[1] = glib::BitsPerPixel(header.format) == 1 ? 0xFFFFFFFFu : header.palette[1];
  }
  FILE* raw = std::fopen(files[0].c_str(), "rb");
  if (raw == nullptr)
    return cli::FailSystem(files[0], win::Win32FromErrno(errno));
  glib::Pixmap::Pixdata image;
  // Raw rows carry no resolution, so a fixed one is given to the image.
  image.x_resolution = image.y_resolution = 96.0f;
  // Set by the operation when it takes over the open file. From then on raw must not be closed
  // here, as the image may still read its rows from it.
  bool adopted = false;
  glib::Pixmap::CreateFromFileDescriptor create(&header, raw, copy, &adopted, rect[0], rect[1],
                                                rect[2], rect[3]);
  const glib::ERetcode made = create.Run(&image, nullptr);
  // Tested before the result, so a file that was not taken over is closed after a failure as well.
  if (!adopted) {
    std::fclose(raw);
  }
  if (!made.ok()) {
    return Fail(files[0], made, nullptr);
  }
  if (!fast) {
    return Save(&image, files[1]);
  }
  // The format tested is that of the image as created. The depth is limited because it sets the
  // number of colours as 1 << bits: 2, 16 or 256.
  if (image.format != glib::EFormat::kRgb24 || (bits != 1 && bits != 4 && bits != 8)) {
    return cli::Usage("--fast takes 24-bit rows and --bits 1, 4 or 8");
  }
  // The statistics pass, as the raster session makes it while the page arrives.
  glib::ColorReducer reducer(image.width, image.height, image.format, nullptr,
                             1u << static_cast<uint32_t>(bits), 0, false);
  std::vector<uint8_t> row(image.PackedRowBytes());
  VStream& rows = image.spool.stream();
  // The pass has to begin at the first row, wherever creating the image left the stream.
  rows.SetPos(0);
  for (int32_t y = 0; y < image.height; ++y) {
    // A short read and a row the reducer refuses both end the command with the read error.
    if (rows.Read(row.data(), 1, row.size()) != row.size() || !reducer.AddRow(row.data())) {
      return Fail(files[0], glib::kRERR, nullptr);
    }
  }
  // The order matters: the palette rests on the statistics of every row, and the mapping is
  // prepared once the palette exists. The palette goes into the image, which is what gets saved.
  reducer.BuildPalette(image.palette);
  if (!reducer.PrepareMapping(dither, static_cast<uint32_t>(bits))) {
    return Fail("reducer", glib::kOMEM, nullptr);
  }
  std::unique_ptr<glib::ImageSave> options = OptionsFor(files[1]);
  if (options == nullptr) {
    return NoFormat(files[1]);
  }
  // The depth is asked of the reducer after PrepareMapping instead of being taken from --bits, so
  // the target agrees with the reducer that does the mapping.
  options->target =
      glib::MakeFormat(glib::kColorIndexed, glib::kDataUInt, 1, reducer.output_bits());
  const std::u16string path = win::WidePath(files[1]);
  // The saver gets a pointer to the local reducer, which therefore has to live until Run has
  // returned.
  glib::Pixmap::TSL_SaveToFile2 save(path.c_str(), options.get(), &reducer);
  const glib::ERetcode result = save.Run(&image, nullptr);
  return result.ok() ? 0 : Fail(files[1], result, &save.detail_text);
}

// Sends the input down one of two paths: ConvertPages for inputs that are handled page by page, or
// LoadImageFile followed by Save for a single image.
int Convert(int argc, char** argv) {
  std::vector<std::string> files;
  // 0 stands for no choice; --page accepts numbers from 1, so the two cannot be confused.
  int64_t page = 0;
  float dpi = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--page" && i + 1 < argc) {
      if (!ParseInt(argv[++i], &page) || page < 1 || page > INT32_MAX)
        return cli::Usage("--page takes a page number from 1");
    } else if (a == "--dpi" && i + 1 < argc) {
      char* end = nullptr;
      dpi = std::strtof(argv[++i], &end);
      // Written as a negated range because strtof also accepts "nan": both comparisons are false
      // for it, so it is refused, whereas testing dpi < 1 || dpi > 2400 would let it through.
      if (end == argv[i] || *end != 0 || !(dpi >= 1 && dpi <= 2400))
        return cli::Usage("--dpi takes a resolution from 1 to 2400");
    } else if (!TakeFile(a, &files)) {
      return Usage();
    }
  }
  if (files.size() != 2) {
    return Usage();
  }
  const std::string& out = files[1];
  cli::ImageInput input;
  // Open is given the output name along with the input, and a failure ends the command before
  // anything is loaded.
  if (!input.Open(files[0], out))
    return cli::kFailed;
  // From here on the path comes from input and not from the command line. It is held by reference,
  // so input must stay alive.
  const std::string& in = input.path();
  // Inputs of several pages, a page choice and formats that load only as pages (PDF) go page
  // by page through the image-data functions; single images keep their rows as loaded. An
  // input no format recognises gets the loader's own words.
  const glib::FilterFormatDesc* source = input.format();
  if (source != nullptr) {
    const glib::FormatFunctions fn = glib::BoundFunctions(source->format_id);
    // The order saves work: pages are counted only when no page was chosen, the input is not a PDF
    // and the format has a page loader. An explicit "--page 1" therefore goes through ConvertPages
    // even for a single image.
    const bool paged = page != 0 || source->format_id == glib::kFormatPDF ||
                       (fn.load_image_data != nullptr && InputPageCount(in, fn) > 1);
    // A dpi of 0 means the option was absent. For anything but a PDF a given value is refused
    // rather than ignored.
    if (dpi != 0 && source->format_id != glib::kFormatPDF)
      return cli::Usage("--dpi sets the resolution PDF pages are drawn at");
    if (paged)
      return ConvertPages(in, source, out, static_cast<uint32_t>(page), dpi);
  }
  glib::Pixmap::Pixdata image;
  const int status = LoadImageFile(in.c_str(), &image);
  return status != 0 ? status : Save(&image, out);
}

// Runs an operation on the image loaded from IN and saves the result to OUT.
int Transform(const std::string& in, const std::string& out, glib::Pixmap::Transaction* op) {
  // Checked before loading, since Save would otherwise write over the file the image came from.
  if (cli::RefuseOutputOverInput(in, out))
    return cli::kFailed;
  glib::Pixmap::Pixdata image;
  // Whatever status the loader gives, the exit code here is 1.
  if (LoadImageFile(in.c_str(), &image) != 0) {
    return 1;
  }
  // op belongs to the caller, who keeps it as a local object for the whole of this call. The image
  // is changed in place and then saved.
  const glib::ERetcode result = image.Apply(op, nullptr);
  if (!result.ok()) {
    return Fail(in, result, nullptr);
  }
  return Save(&image, out);
}

// Collects the angle among the file words, builds the Rotate operation and leaves loading, running
// and saving to Transform.
int RotateCommand(int argc, char** argv) {
  std::vector<std::string> files;
  bool smooth = false;
  // Without --fill the colour is white.
  uint32_t fill = 0xFFFFFF;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--smooth") {
      smooth = true;
    } else if (a == "--fill" && i + 1 < argc) {
      char* end = nullptr;
      fill = static_cast<uint32_t>(std::strtoul(argv[++i], &end, 16));
      // Refuses trailing characters and values of more than six hex digits. "FF8000" passes and is
      // split below into 0xFF, 0x80 and 0x00.
      if (*end != 0 || fill > 0xFFFFFF) {
        return Usage();
      }
    } else if (!TakeFile(a, &files)) {
      return Usage();
    }
  }
  // The third word is the angle, which TakeFile stored like a file name.
  if (files.size() != 3) {
    return Usage();
  }
  char* end = nullptr;
  const float degrees = std::strtof(files[2].c_str(), &end);
  // The angle has to be a complete number; "90deg" is refused.
  if (end == files[2].c_str() || *end != 0) {
    return Usage();
  }
  // The fill is given red first, as the operation takes it.
  const Color48 color =
      Color48::FromRGB8(static_cast<uint8_t>(fill >> 16), static_cast<uint8_t>(fill >> 8),
                        static_cast<uint8_t>(fill));
  glib::Pixmap::Rotate rotate(degrees, smooth, color);
  return Transform(files[0], files[1], &rotate);
}

int MirrorCommand(int argc, char** argv) {
  std::vector<std::string> files;
  bool horizontal = false;
  bool vertical = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--h") {
      horizontal = true;
    } else if (a == "--v") {
      vertical = true;
    } else if (!TakeFile(a, &files)) {
      return Usage();
    }
  }
  if (files.size() != 2) {
    return Usage();
  }
  // Both directions may be asked for together; with neither option the operation gets false twice.
  glib::Pixmap::Mirror mirror(horizontal, vertical);
  return Transform(files[0], files[1], &mirror);
}

int ColorspaceCommand(int argc, char** argv) {
  std::vector<std::string> files;
  // There is no default format: -1 fails the check below, so --format has to be given.
  int64_t format = -1;
  int64_t colors = 256;
  int64_t dither = 1;
  bool gray = false;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    const int number = TakeIntOption(
        {{"--format", &format}, {"--colors", &colors}, {"--dither", &dither}}, argc, argv, &i);
    if (number < 0)
      return Usage();
    if (number > 0)
      continue;
    if (a == "--gray") {
      gray = true;
    } else if (!TakeFile(a, &files)) {
      return Usage();
    }
  }
  // The limits keep the narrowing casts below exact: colors fits an int32_t and dither, being 0 or
  // 1, a uint8_t.
  if (files.size() != 2 || format < 0 || format > 0xFFFFFFFFll || colors < 0 || colors > 256 ||
      (dither != 0 && dither != 1)) {
    return Usage();
  }
  glib::Pixmap::ConvertColorspace convert(
      format <= 64 ? glib::FormatFromBitCount(static_cast<uint32_t>(format))
                   : static_cast<glib::EFormat>(format));
  // The settings are plain fields, so they have to be filled in before Transform runs the
  // operation.
  convert.colors = static_cast<int32_t>(colors);
  convert.gray = gray ? 1 : 0;
  convert.dither = static_cast<uint8_t>(dither);
  return Transform(files[0], files[1], &convert);
}

}  // namespace

// Answers help requests, lets cli::Start handle what is common to the tools, binds the image
// formats and the render services, and then picks the command by name. The command's return value
// becomes the exit code.
int main(int argc, char** argv) {
  // Comes before cli::Start, so that "--help" after a command name shows that command's text.
  if (AnswerCommandHelp(argc, argv)) {
    return 0;
  }
  // A result of 0 or more is an exit code and ends the program; a negative one means carry on.
  // Start gets the address of argc and may change it.
  if (const int done = cli::Start("imgtool", kUsage, &argc, argv); done >= 0) {
    return done;
  }
  // Must run before any command, because commands look up format functions, as Convert does with
  // BoundFunctions.
  glib::BindImageFormats();
  pdf::BindRenderServices();
  // Checked after Start, on the argument count it left behind; argv[1] is read right below.
  if (argc < 2) {
    return Usage();
  }
  const std::string command = argv[1];
  if (command == "detect") {
    // Without a file name the loop in Detect would do nothing and report success, so that case is
    // refused here.
    return argc >= 3 ? Detect(argc - 2, argv + 2) : cli::Usage("detect names at least one file");
  }
  if (command == "raw2img") {
    // Most commands get argv moved by two, so their index 0 is the first word after the command
    // name.
    return Raw2Img(argc - 2, argv + 2);
  }
  if (command == "convert") {
    return Convert(argc - 2, argv + 2);
  }
  if (command == "scale") {
    return RunScale(argc - 2, argv + 2);
  }
  if (command == "crop") {
    return RunCrop(argc - 2, argv + 2);
  }
  if (command == "autocrop") {
    return RunAutoCrop(argc - 2, argv + 2);
  }
  if (command == "jpeg-load") {
    // The two JPEG commands are moved by one only and find the command name at index 0, unlike the
    // handlers that get argv + 2.
    return RunJpegLoad(argc - 1, argv + 1);
  }
  if (command == "tiff-save") {
    return RunTiffSave(argc - 2, argv + 2);
  }
  if (command == "jpeg-save") {
    return RunJpegSave(argc - 1, argv + 1);
  }
  if (command == "save") {
    return RunFormatSave(argc - 2, argv + 2);
  }
  if (command == "info") {
    return RunFormatInfo(argc - 2, argv + 2);
  }
  if (command == "thumb") {
    return RunFormatThumb(argc - 2, argv + 2);
  }
  if (command == "rotate") {
    return RotateCommand(argc - 2, argv + 2);
  }
  if (command == "mirror") {
    return MirrorCommand(argc - 2, argv + 2);
  }
  if (command == "colorspace") {
    return ColorspaceCommand(argc - 2, argv + 2);
  }
  if (command == "watermark") {
    return RunWatermark(argc - 2, argv + 2);
  }
  // Also reached by a misspelled command with --help, as AnswerCommandHelp finds no text for it.
  return cli::Usage("unknown command " + command);
}
