// pdftool images IN.pdf PAGE DIR [--password PW]: every image a page draws, in drawing order
// (image XObjects at each Do, inline images at each EI), converted as the library converts
// images for drawing and saved as DIR/img-NNN.png through the format registry. One line per
// image: the file name, width, height, colour family and bits per component.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/formats/ImageData.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/FilterManager.h"
#include "pdf/core/api/PdfLibrary.h"
#include "pdf/core/color/ColorSpace.h"
#include "pdf/core/content/Page.h"
#include "pdf/core/document/Document.h"
#include "pdf/core/images/XImage.h"
#include "pdf/core/objects/Objects.h"
#include "pdf/core/resources/PageResources.h"
#include "pdf/core/runtime/Exception.h"
#include "tools/cli/Cli.h"
#include "tools/pdftool/ReadCommon.h"
#include "tools/pdftool/Subcommands.h"

namespace pdftool {
namespace {

// Saves the image's rows as the PNG file `path`; false once the failure is reported.
bool SavePng(const std::string& path, const pdf::TXImage& image) {
  std::vector<uint8_t> bgr(size_t(image.width()) * size_t(image.height()) * 3);
  image.ToBGR(bgr.data());
  glib::ImageDataExchange data;
  auto* page = new glib::IDEPage(image.width(), image.height(), bgr.data(), nullptr,
                                 static_cast<glib::EFormat>(0x03010308), 96.0f, 96.0f, false);
  page->bitmap.header.bytes_per_line = image.width() * 3;
  page->bitmap.owns = 0;
  data.pages.Push(page);
  gen::basic_string<char> detail;
  data.errorText = &detail;
  glib::PNGSave save;
  const glib::FormatFunctions fn = glib::BoundFunctions(glib::kFormatPNG);
  if (fn.save_image_data == nullptr)
    return cli::FailText(path, "no PNG saver is bound") == 0;
  const glib::ERetcode rc =
      fn.save_image_data(reinterpret_cast<const char16_t*>(path.c_str()), &data, &save);
  return rc.ok() || cli::Fail(path, rc, detail.c_str()) == 0;
}

// Reads a content (a page's or a form's) and saves every image it draws, forms followed
// into their own content; nesting stops where the library stops preparing forms.
template <typename Save>
void Walk(pdf::TPDFDoc* doc,
          pdf::TPage* content,
          pdf::TPageResources* resources,
          int depth,
          Save& save) {
  content->Rewind();
  pdf::TInstruction instruction;
  while (content->ReadInstruction(&instruction)) {
    const std::string op = instruction.entry->text;
    if (op == "Do" && instruction.operands.size() == 1) {
      const auto* word = static_cast<const pdf::SStringObj*>(instruction.operands[0]);
      const char* name = reinterpret_cast<const char*>(word->data);
      // An image drawn again reuses its converted rows.
      if (pdf::TXImage* image = resources->FindImage(name, word->length)) {
        save(*image);
      } else if (pdf::TXForm* form = resources->FindForm(name, word->length)) {
        if (!form->empty() && depth < pdf::kMaxFormDepth)
          Walk(doc, form->page(), form->resources(), depth + 1, save);
      }
    } else if (op == "ID" && content->inline_dict() != nullptr) {
      pdf::SInlineImage image(doc);
      image.ReadDictionary(content->inline_dict(), resources->color_spaces());
      const pdf::SStringObj* raw = content->inline_data();
      image.SetRawData(nullptr, raw != nullptr ? raw->data : nullptr,
                       raw != nullptr ? raw->length : 0);
      save(image);
    }
  }
}

}  // namespace

int Images(int argc, char** argv) {
  std::string in, dir, password;
  int page = 0;
  for (int i = 0; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--password" && i + 1 < argc)
      password = Cp1252(argv[++i]);
    else if (a.rfind("--", 0) == 0 || !dir.empty())  // an unknown option or a fourth operand
      return -1;
    else if (in.empty())
      in = a;
    else if (page == 0)
      page = std::atoi(a.c_str());
    else
      dir = a;
  }
  if (in.empty() || page < 1 || dir.empty())
    return -1;
  return WithLoadedPage(in, page, password, "images", [&](pdf::TPDFDoc* doc, pdf::TPage* loaded) {
    int count = 0;
    bool failed = false;  // reported; the images after it are not saved
    auto save = [&](pdf::TXImage& image) {
      if (failed)
        return;
      image.Convert(2);
      char name[32];
      std::snprintf(name, sizeof(name), "img-%03d.png", count++);
      if (!SavePng(dir + "/" + name, image)) {
        failed = true;
        return;
      }
      const pdf::TColorSpace* cs = image.color_space();
      std::printf("%s %d %d %s %d\n", name, image.width(), image.height(),
                  cs != nullptr && pdf::CStoKeyWord(cs->family()) != nullptr
                      ? pdf::CStoKeyWord(cs->family())
                      : "-",
                  image.bits_per_component());
    };
    pdf::TPageResources none(doc, doc);
    Walk(doc, loaded, loaded->resources() != nullptr ? loaded->resources() : &none, 0, save);
    return failed ? 1 : 0;
  });
}

}  // namespace pdftool
