// imgtool scale, crop and autocrop: load an image, run the operation, print the result word
// and the new size, save the result.
//   imgtool scale IN OUT WxH [--fit] [--mode 0|1]
//   imgtool crop IN OUT X Y W H [--fill RRGGBB]
//   imgtool autocrop IN OUT --color RRGGBB --tol PERCENT
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/formats/ImageData.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/AutoCrop.h"
#include "imaging/pixmap/Cropsizeto.h"
#include "imaging/pixmap/LoadSave.h"
#include "imaging/pixmap/Scale.h"
#include "imaging/registry/FilterManager.h"
#include "platform/win/NativePath.h"
#include "tools/cli/Cli.h"
#include "tools/cli/SameFile.h"
#include "tools/cli/StagedInput.h"

std::unique_ptr<glib::ImageSave> SaveOptionsFor(uint32_t format_id);
void WarnDamaged(const std::string& what, const gen::basic_string<char>& detail);

// Loads the image of file `in` (every command of imgtool that works on a loaded image);
// 0, or the failure's exit status once it is reported. A picture completed from damaged data
// is kept, with a warning that says what the data lacked.
int LoadImageFile(const char* name, glib::Pixmap::Pixdata* image) {
  cli::StagedInput staged;
  if (!staged.Prepare(name))
    return cli::kFailed;
  const char* in = staged.path().c_str();
  const std::u16string path = win::WidePath(in);
  // The loaders' defaults without options: embedded colour profiles apply, damage is tolerated.
  glib::ImageLoad options;
  options.profileMode = 1;
  options.rawWhiteBalance = 1;
  glib::Pixmap::LoadFromFile load(path.c_str(), 0xFFFFFFFF, &options);
  const glib::ERetcode loaded = load.Run(image, nullptr);
  if (!loaded.ok()) {
    return cli::Fail(in, loaded, load.detail_text.c_str());
  }
  if (options.damaged != 0)
    WarnDamaged(in, load.detail_text);
  return 0;
}

// The warning on a picture completed from damaged data: the loader's words on what the data
// lacked, naming `what` (the input, and the page of a paged load).
void WarnDamaged(const std::string& what, const gen::basic_string<char>& detail) {
  cli::Message(what, detail.IsEmpty()
                         ? std::string("the data are damaged; the picture is completed as far as "
                                       "they allow")
                         : std::string(detail.c_str()));
}

namespace {

const char kGeometryUsage[] =
    "usage: imgtool scale IN OUT WxH [--fit] [--mode 0|1]\n"
    "       imgtool crop IN OUT X Y W H [--fill RRGGBB]\n"
    "       imgtool autocrop IN OUT --color RRGGBB --tol PERCENT\n";

int GeometryUsage() {
  std::fputs(kGeometryUsage, stderr);
  return 2;
}

bool ParseInt32(const char* text, int32_t* value) {
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (end == text || *end != 0 || v < INT32_MIN || v > INT32_MAX) {
    return false;
  }
  *value = static_cast<int32_t>(v);
  return true;
}

bool ParseColor(const char* text, uint8_t rgb[3]) {
  if (std::strlen(text) != 6) {
    return false;
  }
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 16);
  if (*end != 0) {
    return false;
  }
  rgb[0] = static_cast<uint8_t>(v >> 16);
  rgb[1] = static_cast<uint8_t>(v >> 8);
  rgb[2] = static_cast<uint8_t>(v);
  return true;
}

int SaveResult(glib::Pixmap::Pixdata* image, const char* out) {
  const glib::FilterFormatDesc* desc = glib::FilterManager().FindByExtension(out);
  if (desc == nullptr) {
    cli::FailText(out, "no image format has this extension");
    cli::Hint(std::string("images are written as ") + cli::WriteFormats());
    return 1;
  }
  std::unique_ptr<glib::ImageSave> options = SaveOptionsFor(desc->format_id);
  if (options == nullptr) {
    options = std::make_unique<glib::ImageSave>(desc->format_id);
  }
  if (glib::BitsPerPixel(image->format) >= 24) {
    options->target = image->format;
  }
  const std::u16string path = win::WidePath(out);
  glib::Pixmap::SaveToFile save(path.c_str(), options.get());
  const glib::ERetcode saved = save.Run(image, nullptr);
  if (!saved.ok()) {
    return cli::Fail(out, saved, save.detail_text.c_str());
  }
  return 0;
}

// Loads `in` and runs the operation on it; prints the word and size, and saves to `out`
// only after success. Results after which the image is unchanged but fine (no border found)
// still save the image.
int Operate(const char* in, glib::Pixmap::Transaction* operation, const char* out) {
  if (cli::RefuseOutputOverInput(in, out))
    return cli::kFailed;
  glib::Pixmap::Pixdata image;
  if (LoadImageFile(in, &image) != 0) {
    return 1;
  }
  const glib::ERetcode result = image.Apply(operation, nullptr);
  std::printf("%s %dx%d\n", cli::CodeLetters(result).c_str(), image.width, image.height);
  if (!result.ok() && result != glib::kBRNF && result != glib::kSBRC) {
    return 1;
  }
  return SaveResult(&image, out);
}

}  // namespace

int RunScale(int argc, char** argv) {
  if (argc < 3) {
    return GeometryUsage();
  }
  int32_t w = 0;
  int32_t h = 0;
  if (std::sscanf(argv[2], "%dx%d", &w, &h) != 2) {
    return GeometryUsage();
  }
  bool fit = false;
  int32_t mode = 1;
  for (int i = 3; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fit") == 0) {
      fit = true;
    } else if (std::strcmp(argv[i], "--mode") == 0 && i + 1 < argc) {
      if (!ParseInt32(argv[++i], &mode)) {
        return GeometryUsage();
      }
    } else {
      return GeometryUsage();
    }
  }
  glib::Pixmap::Scale scale(w, h, mode, fit);
  return Operate(argv[0], &scale, argv[1]);
}

int RunCrop(int argc, char** argv) {
  if (argc < 6) {
    return GeometryUsage();
  }
  int32_t v[4];
  for (int i = 0; i < 4; ++i) {
    if (!ParseInt32(argv[2 + i], &v[i])) {
      return GeometryUsage();
    }
  }
  uint8_t fill[3] = {255, 255, 255};
  for (int i = 6; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fill") == 0 && i + 1 < argc) {
      if (!ParseColor(argv[++i], fill)) {
        return GeometryUsage();
      }
    } else {
      return GeometryUsage();
    }
  }
  glib::Pixmap::Cropsizeto crop(v[0], v[1], v[2], v[3]);
  crop.fill_color = Color48::FromRGB8(fill[0], fill[1], fill[2]);
  return Operate(argv[0], &crop, argv[1]);
}

int RunAutoCrop(int argc, char** argv) {
  if (argc < 2) {
    return GeometryUsage();
  }
  uint8_t color[3] = {255, 255, 255};
  float tolerance = 0.0f;
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--color") == 0 && i + 1 < argc) {
      if (!ParseColor(argv[++i], color)) {
        return GeometryUsage();
      }
    } else if (std::strcmp(argv[i], "--tol") == 0 && i + 1 < argc) {
      char* end = nullptr;
      tolerance = std::strtof(argv[++i], &end);
      if (*end != 0 || !(tolerance >= 0.0f && tolerance <= 100.0f)) {
        return GeometryUsage();
      }
    } else {
      return GeometryUsage();
    }
  }
  // The border colour in stored sample order: blue, green, red, then opaque alpha.
  glib::Pixmap::AutoCrop crop(Color64::FromRGBA8(color[2], color[1], color[0], 255), tolerance);
  return Operate(argv[0], &crop, argv[1]);
}

// The usage of scale, crop and autocrop, for "imgtool scale --help".
const char* GeometryUsageText() {
  return kGeometryUsage;
}
