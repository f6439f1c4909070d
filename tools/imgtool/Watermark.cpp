// imgtool watermark: puts a text or picture watermark on a page the way a print job does
// (PageWatermark::Prepare, then Apply), prints the result and the watermark's rectangle on the
// page, and saves the page.
//   imgtool watermark PAGE OUT (--text T --font F --size N --angle A [--frame]
//                               [--transparency P] | --picture FILE)
//                              [--emboss 0|1|2] [--align H V] [--margins X Y]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "engine/raster/PageWatermark.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/CreateFromEMF.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/registry/FilterManager.h"
#include "platform/win/CodePage.h"
#include "platform/win/NativePath.h"
#include "tools/cli/Cli.h"
#include "tools/cli/SameFile.h"

// Loads a page, lays one text or picture watermark on it, and writes the page in the format that
// the output's extension names. RunWatermark checks the arguments, fills the text or the picture
// half of a WatermarkBlock, and calls PageWatermark's Prepare and then, if that returned 0, Apply.
// GDI+ is started before the page is loaded, and since its object is declared first, it is
// destroyed after the page and the mark. SaveOptionsFor supplies the save options, whose pixel
// format is then chosen to suit the output.
std::unique_ptr<glib::ImageSave> SaveOptionsFor(uint32_t format_id);

namespace {

// Returns the exit code for wrong arguments, so that callers can print the text and leave in one
// statement.
int WatermarkUsage() {
  std::fprintf(stderr,
               "usage: imgtool watermark PAGE OUT (--text T --font F --size N --angle A "
               "[--frame] [--transparency P] | --picture FILE) [--emboss 0|1|2] "
               "[--align H V] [--margins X Y]\n");
  return 2;
}

// Accepts decimal digits alone, so "0x10" is refused. A number too long for strtoll comes back as
// the largest or smallest long long and fails the range test. On false *value keeps what it held.
bool Int(const char* text, int32_t* value) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != 0 || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

// Copies text into a fixed field, cut to capacity - 1 characters.
void Fill(WCHAR* field, size_t capacity, const std::string& utf8) {
  const std::u16string text = win::Utf8ToUtf16(utf8);
  // Counted in UTF-16 units with one kept for the terminator: a capacity of 32 leaves 31, and a
  // character outside the basic plane uses two of them.
  const size_t n = std::min(text.size(), capacity - 1);
  // A straight byte copy, which relies on WCHAR being as wide as char16_t.
  std::memcpy(field, text.data(), n * sizeof(WCHAR));
  field[n] = 0;
}

// What a failed watermark code means, for the message on standard error.
std::string WatermarkFailure(uint32_t rc, const std::string& picture) {
  switch (rc) {
    case engine::kWatermarkFileMissing:
      return "the watermark picture " + picture + " does not exist";
    case engine::kWatermarkUnreadable:
      // An empty picture name means a text watermark, because RunWatermark lets exactly one of the
      // two through.
      return picture.empty() ? std::string("the watermark text could not be drawn")
                             : "the watermark picture " + picture +
                                   " could not be read (damaged or not a picture)";
    case engine::kWatermarkNoMemory:
      return "not enough memory for the watermark";
    case engine::kWatermarkFailed:
      return "the watermark could not be laid onto the page";
    default:
      return "the watermark could not be prepared";
  }
}

}  // namespace

int RunWatermark(int argc, char** argv) {
  // The page and the output are positional and must come first; options start at index 2.
  if (argc < 2) {
    return WatermarkUsage();
  }
  const char* page_file = argv[0];
  const char* out_file = argv[1];
  engine::WatermarkBlock block{};
  std::string text, font = "Arial", picture;
  int32_t size = 36, angle = 0, emboss = 0, hpos = 0, vpos = 0, mx = 0, my = 0;
  int32_t transparency = 0;
  bool frame = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Options that take one or two values match just when that many words follow; otherwise they
    // fall to the final else and print the usage.
    const bool one = i + 1 < argc, two = i + 2 < argc;
    if (a == "--text" && one) {
      text = argv[++i];
    } else if (a == "--font" && one) {
      font = argv[++i];
    } else if (a == "--size" && one) {
      // The upper limit is that of the 16-bit WORD the size is stored in.
      if (!Int(argv[++i], &size) || size <= 0 || size > 65535) {
        return WatermarkUsage();
      }
    } else if (a == "--angle" && one) {
      if (!Int(argv[++i], &angle)) {
        return WatermarkUsage();
      }
    } else if (a == "--frame") {
      frame = true;
    } else if (a == "--transparency" && one) {
      if (!Int(argv[++i], &transparency) || transparency < 0 || transparency > 100) {
        return WatermarkUsage();
      }
    } else if (a == "--picture" && one) {
      picture = argv[++i];
    } else if (a == "--emboss" && one) {
      if (!Int(argv[++i], &emboss) || emboss < 0 || emboss > 2) {
        return WatermarkUsage();
      }
    } else if (a == "--align" && two) {
      // Both words are read by offset, and i moves past them only after both are valid.
      if (!Int(argv[i + 1], &hpos) || !Int(argv[i + 2], &vpos)) {
        return WatermarkUsage();
      }
      i += 2;
    } else if (a == "--margins" && two) {
      if (!Int(argv[i + 1], &mx) || !Int(argv[i + 2], &my)) {
        return WatermarkUsage();
      }
      i += 2;
    } else {
      return WatermarkUsage();
    }
  }
  // The two tests are equal when both or neither were given, and both cases are refused. An empty
  // --text counts as not given.
  if (text.empty() == picture.empty()) {
    return WatermarkUsage();
  }
  // Checked before the page is loaded, so a refusal leaves the page file untouched.
  if (cli::RefuseOutputOverInput(page_file, out_file))
    return cli::kFailed;
  if (!text.empty()) {
    // The type tells the engine which half of the block to read, so it must agree with the member
    // filled below.
    block.type = engine::kWatermarkText;
    WatermarkText& t = block.text;
    t.layout = static_cast<BYTE>(emboss);
    t.pos_x = hpos, t.pos_y = vpos, t.angle = angle, t.margin_x = mx, t.margin_y = my;
    // Longer input is cut without a message: the text to 127 characters and the font name to 31.
    Fill(t.text, 128, text);
    Fill(t.face, 32, font);
    t.size = static_cast<WORD>(size);
    t.style = frame ? 8 : 0;
    // Red sits in the lowest byte here, as in a Windows COLORREF.
    t.color = 0x000000FF;  // red
    t.transparency = static_cast<DWORD>(transparency);
    t.bk_color = 0xFFFFFF;
    t.bk_transparency = 100;
  } else {
    // The picture half takes no angle, size or transparency, so those options have no effect
    // together with --picture.
    block.type = engine::kWatermarkPicture;
    WatermarkPicture& p = block.picture;
    p.layout = static_cast<BYTE>(emboss);
    p.pos_x = hpos, p.pos_y = vpos, p.margin_x = mx, p.margin_y = my;
    Fill(p.filename, 260, picture);
  }

  glib::GdiPlusInit gdiplus;
  if (!gdiplus.Startup()) {
    std::fprintf(stderr, "imgtool: GDI+ did not start\n");
    return 1;
  }
  glib::Lmcore::Image page;
  const std::u16string page_path = win::WidePath(page_file);
  const glib::ERetcode loaded =
      page.Apply(new glib::Pixmap::LoadFromFile(page_path.c_str(), 0xFFFFFFFF, nullptr));
  if (!loaded.ok()) {
    return cli::Fail(page_file, loaded);
  }
  engine::PageWatermark mark;
  const Color48 white{{65535, 65535, 65535}};
  uint32_t rc = mark.Prepare(page.width, page.height, 300, 300, &block, white, true);
  if (rc == 0) {
    // Apply needs the state Prepare built, so it runs only after a result of 0; its own result
    // then replaces rc.
    rc = mark.Apply(&page);
  }
  // Printed before the result is judged, so the code and the rectangle appear for a failed
  // watermark too.
  std::printf("%08X %d %d %d %d\n", rc, mark.first_column(), mark.first_row(), mark.last_column(),
              mark.last_row());
  // Having nothing to draw is not an error: the page is still saved and the exit code is that of
  // the save.
  if (rc != 0 && rc != engine::kWatermarkNothingToDraw) {
    char code[16];
    std::snprintf(code, sizeof(code), "%08X", rc);
    return cli::FailText(page_file, WatermarkFailure(rc, picture) + " (" + code + ")");
  }
  const glib::FilterFormatDesc* desc = glib::FilterManager().FindByExtension(out_file);
  if (desc == nullptr) {
    cli::FailText(out_file, "no image format has this extension");
    cli::Hint(std::string("images are written as ") + cli::WriteFormats());
    return 1;
  }
  // A null result is refused here, where OptionsFor in main.cpp would fall back to plain ImageSave
  // options.
  std::unique_ptr<glib::ImageSave> options = SaveOptionsFor(desc->format_id);
  if (options == nullptr) {
    cli::FailText(out_file, "the watermarked page cannot be saved in this format");
    cli::Hint(std::string("images are written as ") + cli::WriteFormats());
    return 1;
  }
  // The page keeps its format where the output holds it; GIF takes indexed pixels, JPEG
  // colour as YCbCr and PDF pages 24-bit colour.
  if (desc->format_id == glib::kFormatGIF) {
    options->target = glib::EFormat::kIndexed8;
  } else if (desc->format_id == glib::kFormatJPG) {
    options->target = glib::EFormat::kYCbCr24;
  } else if (auto* pdf = dynamic_cast<glib::PDFSave*>(options.get())) {
    // Depth and target are set together so that they describe the same 24-bit rows.
    pdf->bit_depth = 24;
    pdf->target = glib::EFormat::kRgb24;
  } else {
    options->target = page.format;
  }
  const std::u16string out_path = win::WidePath(out_file);
  glib::Pixmap::SaveToFile save(out_path.c_str(), options.get());
  // save is a local object, so the flag for deleting it after the run is cleared. The loader
  // above, by contrast, is made with new and handed over.
  save.delete_after_run = 0;
  if (const glib::ERetcode saved = page.Apply(&save); !saved.ok())
    return cli::Fail(out_file, saved, save.detail_text.c_str());
  return 0;
}
