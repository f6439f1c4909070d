// pdftool: writes images (read through the format registry) as a PDF file.
//   pdftool write OUT.pdf IN... [--dpi X[,Y]] [--bits 1|4|8|24] [--filter none|flate|lzw|g3|g4]
//                 [--predictor N] [--early-change 0|1] [--pdfa] [--password PW [--noprint]]
//                 [--append] [--spooled] [--memory]
// By default every page goes through SavePDFImageData at once; --spooled saves page by page
// through the registry (the first page new, the others appended), which reaches
// SavePDFPixmapData with a spooled image as the engine does; --memory saves into a memory
// target first and writes that block to OUT.
//   pdftool jbig2 PAGE OUT.pbm [--globals GLOBALS]
// decodes a JBIG2 stream of the embedded organisation (as a PDF holds it, after the segments
// of its globals stream) and writes the page as a raw PBM, 1 = black.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "imaging/formats/ImageData.h"
#include "imaging/formats/ImageFunctions.h"
#include "imaging/formats/pdf/Pdf.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/ConvertColorspace.h"
#include "imaging/pixmap/LoadSave.h"
#include "pdf/core/runtime/Exception.h"
#include "pdf/render/BindRenderServices.h"
#include "pdf/render/jbig2/JBIG2Stream.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "tools/cli/Cli.h"
#include "tools/cli/ImageInput.h"
#include "tools/cli/Progress.h"
#include "tools/pdftool/SpoolRows.h"
#include "tools/pdftool/Subcommands.h"

namespace {

// Runs one command per call: the first argument picks it, and the arguments after it go to that
// command. `write` and `jbig2` are carried out here; the other commands are functions of the
// pdftool namespace whose negative answer is turned into the usage message. `write` works in
// stages, so that nothing is saved until the arguments are parsed and the inputs are all loaded,
// converted and given their resolution. It then takes one of three exits: page by page through the
// registry, into a memory block, or straight to the file. Errors come back as exit codes, and
// exceptions are caught in main.
const char kUsage[] =
    "usage: pdftool write OUT.pdf IN... [--dpi X[,Y]] [--bits 1|4|8|24]\n"
    "         [--filter none|flate|lzw|g3|g4] [--predictor N] [--early-change 0|1]\n"
    "         [--pdfa] [--password PW [--noprint]] [--append] [--spooled] [--memory]\n"
    "       pdftool info IN.pdf [--password PW] [--count-only]\n"
    "       pdftool content IN.pdf PAGE [--password PW]\n"
    "       pdftool images IN.pdf PAGE DIR [--password PW]\n"
    "       pdftool render IN.pdf OUT [--first N] [--count N] [--dpi X[,Y]] [--thumbnail]\n"
    "         [--password PW] [--times] [--fonts] [--budget STEPS]\n"
    "       pdftool jbig2 PAGE OUT.pbm [--globals GLOBALS]\n"
    "       pdftool fontfile type1|cff|truetype IN OUT [--name FULL] [--family NAME]\n"
    "         [--encoding standard|winansi|macroman] [--widths FIRST:W,...]\n"
    "         [--charset NAME,...] [--glyphs]\n"
    "       pdftool fonts IN.pdf PAGE [--password PW]\n"
    "       pdftool fontmap NAME [--flags HEX] [--ascent N] [--descent N] [--avgwidth N]\n"
    "         [--widths FIRST:W,...] [--charset N] [--font-dir DIR]\n"
    "\n"
    "write makes OUT.pdf with one page per IN image; the page keeps the image's resolution.\n"
    "info prints the page count, the first page's size and each page's boxes.\n"
    "content prints a page's content, one instruction a line.\n"
    "images saves every image a page draws as DIR/img-NNN.png, converted as drawn.\n"
    "render draws pages and saves them by OUT's extension; %d in OUT numbers the pages.\n"
    "jbig2 decodes a JBIG2 stream as a PDF embeds it into a PBM file (1 = black).\n"
    "fontfile builds the font a PDF font registers from a Type 1 program, a bare CFF\n"
    "program or a TrueType font; --glyphs prints the published glyph table.\n"
    "fonts prints the font objects of a page's Font resources and how each is drawn.\n"
    "fontmap maps a font of that family and metrics to an installed face.\n";

int Usage() {
  return cli::Usage();
}

// `detail` may be null, which callers use when the failed step left no text of its own; it then
// counts as an empty string.
int Fail(const std::string& what, glib::ERetcode r, const gen::basic_string<char>* detail) {
  return cli::Fail(what, r, detail != nullptr ? std::string_view(detail->c_str()) : "");
}

// Depths other than 1, 4 and 8 end at 24-bit RGB, so a request for 16 or 32 bits gives kRgb24 as
// well.
glib::EFormat FormatFor(int bits) {
  return bits == 1   ? glib::EFormat::kIndexed1
         : bits == 4 ? glib::EFormat::kIndexed4
         : bits == 8 ? glib::EFormat::kIndexed8
                     : glib::EFormat::kRgb24;
}

struct Options {
  // Zero keeps the resolution each image was loaded with; Write tests x_dpi alone to decide
  // whether both values are applied.
  float x_dpi = 0, y_dpi = 0;
  // Zero keeps each input's own depth, so the pages of one run may differ in depth.
  int bits = 0;
  std::string filter = "flate";
  int predictor = 1;
  int early_change = 1;
  bool pdfa = false;
  std::string password;
  bool no_print = false;
  bool append = false;
  bool spooled = false;
  bool memory = false;
};

// Turns the options into the save settings for one depth, which the caller takes from an image
// already converted. A filter name not listed here gets the same code as flate.
void Fill(const Options& o, int bits, glib::PDFSave* save) {
  save->image_compression = o.filter == "none"                     ? 0
                            : o.filter == "g3" || o.filter == "g4" ? 3
                            : o.filter == "lzw"                    ? 7
                                                                   : 5;
  // g3 and g4 share compression code 3, so this value is what tells them apart: 1 for g3, -1 for
  // g4. The other filters also get -1.
  save->ccitt_k = o.filter == "g3" ? 1 : -1;
  save->bit_depth = bits;
  save->target = FormatFor(bits);
  save->word1 = o.predictor;
  save->word2 = o.early_change;
  save->conformance = o.pdfa ? 1 : 0;
  // Without a password this whole block is skipped, so --noprint has an effect only together with
  // --password. The length counts UTF-16 units, not the bytes of the argument: "pä" is three bytes
  // in UTF-8 but has length 2.
  if (!o.password.empty()) {
    const std::u16string wide = win::Utf8ToUtf16(o.password);
    save->password.Assign(wide.c_str(), static_cast<uint32_t>(wide.size()));
    save->password_length = static_cast<int32_t>(wide.size());
    save->password_option = 1;
    save->permissions = o.no_print ? 1 : 0;
  }
  save->append = o.append ? 1 : 0;
}

// `argv` starts at OUT, since Run has cut off the program and command names. Options and inputs
// may be mixed after it, and the inputs keep their order as pages.
int Write(int argc, char** argv) {
  if (argc < 2)
    return Usage();
  const std::string out = argv[0];
  std::vector<std::string> inputs;
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option that needs a value but stands last matches none of the tests below and ends at the
    // "--" test as a usage error. A value is taken as it stands, even if it begins with "--".
    const bool has_value = i + 1 < argc;
    if (a == "--dpi" && has_value) {
      const std::string v = argv[++i];
      // strtof stops at the comma, so "300,150" gives 300 here and 150 from the text after the
      // comma. A plain "300" sets both axes to 300.
      o.x_dpi = std::strtof(v.c_str(), nullptr);
      const size_t comma = v.find(',');
      o.y_dpi = comma == std::string::npos ? o.x_dpi : std::strtof(v.c_str() + comma + 1, nullptr);
    } else if (a == "--bits" && has_value) {
      o.bits = std::atoi(argv[++i]);
    } else if (a == "--filter" && has_value) {
      o.filter = argv[++i];
    } else if (a == "--predictor" && has_value) {
      o.predictor = std::atoi(argv[++i]);
    } else if (a == "--early-change" && has_value) {
      o.early_change = std::atoi(argv[++i]);
    } else if (a == "--pdfa") {
      o.pdfa = true;
    } else if (a == "--password" && has_value) {
      o.password = argv[++i];
    } else if (a == "--noprint") {
      o.no_print = true;
    } else if (a == "--append") {
      o.append = true;
    } else if (a == "--spooled") {
      o.spooled = true;
    } else if (a == "--memory") {
      o.memory = true;
    } else if (a.rfind("--", 0) == 0) {
      return Usage();
    } else {
      // Only a leading "--" marks an option, so a name such as "-scan.png" is taken as an input.
      inputs.push_back(a);
    }
  }
  if (inputs.empty())
    return Usage();
  // The fax filters code black and white only. This is done after the parse, so it overrides
  // --bits wherever that stood on the line.
  if (o.filter == "g3" || o.filter == "g4")
    o.bits = 1;

  // Every input loaded and brought to the output depth.
  // Every input is read from a stand-in when it is a pipe (the loader opens its file twice),
  // held to the end so that each stand-in's name stays its own.
  std::vector<std::unique_ptr<glib::Pixmap::Pixdata>> images;
  std::vector<std::unique_ptr<cli::ImageInput>> opened;
  cli::Progress progress("image");
  for (const std::string& name : inputs) {
    // The image is pushed at the end of the pass, so the size plus one is the number of the image
    // now being loaded.
    progress.Show(static_cast<int64_t>(images.size()) + 1, static_cast<int64_t>(inputs.size()));
    opened.push_back(std::make_unique<cli::ImageInput>());
    if (!opened.back()->Open(name, out))
      return cli::kFailed;
    // This is the path to read from, which differs from `name` when the input is a pipe; errors
    // below name it too.
    const std::string& in = opened.back()->path();
    auto image = std::make_unique<glib::Pixmap::Pixdata>();
    const std::u16string path = win::WidePath(in);
    glib::Pixmap::LoadFromFile load(path.c_str(), 0xFFFFFFFF, nullptr);
    const glib::ERetcode loaded = load.Run(image.get(), nullptr);
    if (!loaded.ok())
      return Fail(in, loaded, &load.detail_text);
    const int bits = o.bits != 0 ? o.bits : int(glib::BitsPerPixel(image->format));
    // An own depth outside 1, 4 and 8 is raised or lowered to 24: a 32-bit image without --bits
    // becomes kRgb24. The test below compares formats, not depths, so an image of the right depth
    // in another format is converted too.
    const glib::EFormat target = FormatFor(bits == 1 || bits == 4 || bits == 8 ? bits : 24);
    if (image->format != target) {
      glib::Pixmap::ConvertColorspace convert(target);
      // `convert` is a local object, so the run must not delete it.
      convert.delete_after_run = 0;
      const glib::ERetcode converted = image->Apply(&convert, nullptr);
      if (!converted.ok())
        return Fail(in, converted, nullptr);
    }
    if (o.x_dpi > 0) {
      image->x_resolution = o.x_dpi;
      image->y_resolution = o.y_dpi;
    }
    images.push_back(std::move(image));
  }
  const std::u16string target = win::WidePath(out);

  // The image counter is ended before the page counter starts.
  progress.Finish();
  cli::Progress pages("page");
  if (o.spooled) {
    for (size_t i = 0; i < images.size(); ++i) {
      pages.Show(static_cast<int64_t>(i) + 1, static_cast<int64_t>(images.size()));
      // Each page gets fresh settings with its own depth, so an 8-bit page can follow a 1-bit one.
      // A failure ends the run at that page, with the earlier pages already saved.
      glib::PDFSave save;
      Fill(o, int(glib::BitsPerPixel(images[i]->format)), &save);
      // The first page follows --append: without it a new file is begun. Later pages must append
      // whatever the option says, or they would not join the pages saved before them.
      if (i > 0)
        save.append = 1;
      glib::Pixmap::SaveToFile run(target.c_str(), &save);
      run.delete_after_run = 0;
      const glib::ERetcode r = images[i]->Apply(&run, nullptr);
      if (!r.ok())
        return Fail(out, r, &run.detail_text);
    }
    return 0;
  }

  glib::ImageDataExchange data;
  gen::basic_string<char> error;
  // The save writes its error text through this pointer, so `error` has to outlive the save calls
  // below.
  data.errorText = &error;
  // The pages are handed bare pointers into these blocks, so the blocks are held until the save
  // has ended.
  std::vector<std::unique_ptr<pdftool::SpoolRows>> rows;
  for (auto& image : images) {
    auto block = std::make_unique<pdftool::SpoolRows>();
    const glib::ERetcode r = block->Load(*image);
    if (!r.ok())
      return Fail(out, r, nullptr);
    // A resolution that is zero or negative is replaced by 96, for each axis on its own: 300 by 0
    // becomes 300 by 96.
    auto* page =
        new glib::IDEPage(image->width, image->height, block->data(), image->palette, image->format,
                          image->x_resolution > 0 ? image->x_resolution : 96.0f,
                          image->y_resolution > 0 ? image->y_resolution : 96.0f, false);
    // The rows in the block lie PackedRowBytes apart, the same figure SpoolRows::Load checks the
    // spool file's size with. With another stride, each row after the first would be read from the
    // wrong place.
    page->bitmap.header.bytes_per_line = static_cast<int32_t>(image->PackedRowBytes());
    data.pages.Push(page);
    rows.push_back(std::move(block));
  }
  // One set of settings serves all pages here, with the depth of the first image. images[0] exists
  // because an empty input list was refused above.
  glib::PDFSave save;
  Fill(o, int(glib::BitsPerPixel(images[0]->format)), &save);
  if (o.memory) {
    data.memSize = 1;  // a memory target
    const glib::ERetcode r = glib::SavePDFImageData(nullptr, &data, &save);
    // The memory target is the caller's to free, whether the save ended well or not.
    std::unique_ptr<void, decltype(&std::free)> block(data.memData, &std::free);
    // `block` now owns the memory, so the pointer is cleared to leave it a single owner.
    data.memData = nullptr;
    if (!r.ok())
      return Fail(out, r, &error);
    FILE* f = std::fopen(out.c_str(), "wb");
    const bool ok = f != nullptr && std::fwrite(block.get(), 1, data.memSize, f) == data.memSize;
    // The file is closed even after a short write, since fclose is tested before `ok`. Its own
    // result counts too, because buffered bytes may fail to reach the disk only at that point.
    if (f == nullptr || std::fclose(f) != 0 || !ok)
      return Fail(out, glib::kWERR, nullptr);
    return 0;
  }
  // Set because the target passed next is UTF-16 text.
  data.widePath = 1;
  const glib::ERetcode r = glib::SavePDFImageData(target.c_str(), &data, &save);
  return r.ok() ? 0 : Fail(out, r, &error);
}

// Appends to `out` rather than replacing it; after a read error `out` keeps what had arrived.
bool ReadWhole(const char* path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr)
    return false;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
    out->insert(out->end(), buffer, buffer + n);
  // fread answers 0 both at the end and on an error, so the stream is asked which it was, before
  // it is closed.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// --globals may stand anywhere. As the last argument, without a value, it counts as a plain name,
// so "a b --globals" makes three names and ends in the usage message.
int Jbig2(int argc, char** argv) {
  std::vector<std::string> plain;
  std::string globals_path;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--globals") == 0 && i + 1 < argc)
      globals_path = argv[++i];
    else
      plain.emplace_back(argv[i]);
  }
  if (plain.size() != 2)
    return Usage();
  std::vector<uint8_t> page_data, globals;
  if (!ReadWhole(plain[0].c_str(), &page_data))
    return cli::FailText(plain[0], "the file cannot be read");
  if (!globals_path.empty() && !ReadWhole(globals_path.c_str(), &globals))
    return cli::FailText(globals_path, "the file cannot be read");
  // An empty globals file is treated like none: a null pointer with size 0.
  const pdf::JBIG2Stream stream(page_data.data(), page_data.size(),
                                globals.empty() ? nullptr : globals.data(), globals.size());
  const pdf::JBIG2Bitmap* page = stream.page();
  if (page == nullptr) {
    return cli::FailText(plain[0], stream.over_limit() ? "the page is larger than the decode limit"
                                                       : "the stream holds no page information");
  }
  FILE* f = std::fopen(plain[1].c_str(), "wb");
  if (f == nullptr)
    return Fail(plain[1], glib::kWERR, nullptr);
  // A raw PBM holds rows of whole bytes with 1 as black, and the bitmap's bytes are written
  // unchanged after the header. A page 10 pixels wide and 3 high thus takes 2 bytes a row, 6 in
  // all.
  std::fprintf(f, "P4\n%d %d\n", page->width(), page->height());
  const bool ok = std::fwrite(page->data(), 1, page->size(), f) == page->size();
  if (std::fclose(f) != 0 || !ok)
    return Fail(plain[1], glib::kWERR, nullptr);
  // This and the next message are only notes: the page has been written by then and the exit code
  // stays 0.
  if (stream.truncated())
    cli::Message(plain[0],
                 "the data end inside a segment; the page lacks what the rest would "
                 "have drawn");
  if (stream.declared_rows() != 0)
    cli::Message(plain[0], "the page declares " + std::to_string(stream.declared_rows()) +
                               " rows; it keeps the " + std::to_string(page->height()) +
                               " its regions reach");
  return 0;
}

// An answer of 0 or more from cli::Start is the final exit code. It is given the address of argc,
// so the count is read again only after the call.
int Run(int argc, char** argv) {
  if (const int done = cli::Start("pdftool", kUsage, &argc, argv); done >= 0)
    return done;
  // The registrations come before the dispatch, since `write` loads and saves its images through
  // the format registry.
  glib::BindImageFormats();
  pdf::BindRenderServices();
  if (argc >= 2 && std::strcmp(argv[1], "jbig2") == 0)
    return Jbig2(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "write") == 0)
    return Write(argc - 2, argv + 2);
  if (argc >= 2 && std::strcmp(argv[1], "info") == 0) {
    const int r = pdftool::Info(argc - 2, argv + 2);
    return r < 0 ? Usage() : r;
  }
  if (argc >= 2 && std::strcmp(argv[1], "images") == 0) {
    const int r = pdftool::Images(argc - 2, argv + 2);
    return r < 0 ? Usage() : r;
  }
  if (argc >= 2 && std::strcmp(argv[1], "content") == 0) {
    const int r = pdftool::Content(argc - 2, argv + 2);
    return r < 0 ? Usage() : r;
  }
  if (argc >= 2 && std::strcmp(argv[1], "fonts") == 0) {
    const int r = pdftool::Fonts(argc - 2, argv + 2);
    return r < 0 ? Usage() : r;
  }
  if (argc >= 2 && std::strcmp(argv[1], "fontmap") == 0) {
    const int r = pdftool::FontMap(argc - 2, argv + 2);
    return r < 0 ? Usage() : r;
  }
  if (argc >= 2 && std::strcmp(argv[1], "render") == 0) {
    const int r = pdftool::Render(argc - 2, argv + 2);
    return r < 0 ? Usage() : r;
  }
  if (argc >= 2 && std::strcmp(argv[1], "fontfile") == 0) {
    const int r = pdftool::FontFile(argc - 2, argv + 2);
    return r < 0 ? Usage() : r;
  }
  // With no command at all the plain usage is shown; otherwise the unknown name is reported with
  // it.
  return argc < 2 ? Usage() : cli::Usage(std::string("unknown command ") + argv[1]);
}

}  // namespace

// An error that escapes a command ends the run with its message instead of an abort.
int main(int argc, char** argv) {
  // The handlers are tried in order, so the catch-all has to stay last.
  try {
    return Run(argc, argv);
  } catch (const pdf::TException& e) {
    return cli::FailText({}, e.GetMessage());
  } catch (const std::exception& e) {
    return cli::FailText({}, e.what());
  } catch (...) {
    return cli::FailText({}, "the run failed");
  }
}
