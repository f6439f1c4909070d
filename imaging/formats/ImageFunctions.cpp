// The C entry points and the registry binding of the formats built here.
#include "imaging/formats/ImageFunctions.h"

#include "imaging/formats/bmp/Bmp.h"
#include "imaging/formats/gif/Gif.h"
#include "imaging/formats/gif/GifComposed.h"
#include "imaging/formats/jpeg/Jpg.h"
#include "imaging/formats/pcx/Pcx.h"
#include "imaging/formats/pdf/Pdf.h"
#include "imaging/formats/png/Png.h"
#include "imaging/formats/tga/Tga.h"
#include "imaging/formats/tiff/TiffInfo.h"
#include "imaging/formats/tiff/TiffLoader.h"
#include "imaging/formats/tiff/TiffSaver.h"
#include "imaging/options/ImageSave.h"
#include "imaging/registry/FilterManager.h"

// Makes the image functions of namespace glib callable under plain C names and enters them in the
// format registry. An outside program calls a C function, which passes its arguments on unchanged
// to the glib function of the same name and returns the result code as an int32_t. Callers that go
// through the registry reach the glib functions by a table entry per format, with small adapters
// where the path types differ. BindImageFormats fills that table; the C functions call glib
// directly and do not look into it.
#define TSL_EXPORT_FAMILY(F)                                                       \
  int32_t Load##F##ImageData(const void* path, glib::ImageDataExchange* data,      \
                             glib::ImageLoad* load) {                              \
    return glib::Load##F##ImageData(path, data, load).value();                     \
  }                                                                                \
  int32_t Load##F##ImageThumbnail(const void* path, glib::ImageDataExchange* data, \
                                  glib::ImageLoad* load) {                         \
    return glib::Load##F##ImageThumbnail(path, data, load).value();                \
  }                                                                                \
  int32_t Save##F##ImageData(const void* path, glib::ImageDataExchange* data,      \
                             glib::ImageSave* save) {                              \
    return glib::Save##F##ImageData(path, data, save).value();                     \
  }                                                                                \
  int32_t Get##F##FileInfo(const void* path, glib::ImageDataExchange* data,        \
                           glib::ImageInfo** info) {                               \
    return glib::Get##F##FileInfo(path, data, info).value();                       \
  }                                                                                \
  int32_t Load##F##PixmapData(glib::PixmapLoadContext* context) {                  \
    return glib::Load##F##PixmapData(context).value();                             \
  }                                                                                \
  int32_t Save##F##PixmapData(glib::PixmapSaveContext* context) {                  \
    return glib::Save##F##PixmapData(context).value();                             \
  }

extern "C" {
// The glib:: prefix in the macro is needed: the argument types also bring namespace glib into the
// lookup, so a bare name would match both the C function and its glib namesake and be ambiguous.
TSL_EXPORT_FAMILY(BMP)
TSL_EXPORT_FAMILY(TGA)
TSL_EXPORT_FAMILY(PCX)
TSL_EXPORT_FAMILY(DCX)
TSL_EXPORT_FAMILY(PDF)
TSL_EXPORT_FAMILY(GIF)
TSL_EXPORT_FAMILY(PNG)
TSL_EXPORT_FAMILY(JPG)

int32_t SaveTIFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save) {
  // The TIFF functions are spelled out one by one but have the same shape as those of the macro:
  // forward, then unwrap the code with value().
  return glib::SaveTIFImageData(path, data, save).value();
}
int32_t SaveTIFPixmapData(glib::PixmapSaveContext* context) {
  return glib::SaveTIFPixmapData(context).value();
}
int32_t LoadTIFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load) {
  return glib::LoadTIFImageData(path, data, load).value();
}
int32_t LoadTIFImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load) {
  return glib::LoadTIFImageThumbnail(path, data, load).value();
}
int32_t LoadTIFPixmapData(glib::PixmapLoadContext* context) {
  return glib::LoadTIFPixmapData(context).value();
}
int32_t GetTIFFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info) {
  return glib::GetTIFFileInfo(path, data, info).value();
}
}

namespace glib {

namespace {

// The registry's slots take a char16_t path and the format functions a const void one, and
// pointers to such functions do not convert into each other. Fn is a template argument, so each
// format gets a plain function that fits the slot. The path goes on as it is and nothing here sets
// widePath; the record must already carry it.
template <ERetcode (*Fn)(const void*, ImageDataExchange*, ImageLoad*)>
ERetcode LoadAdapter(const char16_t* path, ImageDataExchange* data, ImageLoad* load) {
  return Fn(path, data, load);
}
template <ERetcode (*Fn)(const void*, ImageDataExchange*, ImageSave*)>
ERetcode SaveAdapter(const char16_t* path, ImageDataExchange* data, ImageSave* save) {
  return Fn(path, data, save);
}
template <ERetcode (*Fn)(const void*, ImageDataExchange*, ImageInfo**)>
ERetcode InfoAdapter(const char16_t* path, ImageDataExchange* data, ImageInfo** info) {
  return Fn(path, data, info);
}

// The names are looked up from inside glib, so they find the functions that return an ERetcode and
// not the C ones that return an int32_t. The order follows the members of FormatFunctions, and the
// second slot stays null.
#define TSL_FUNCTIONS(F)                                                       \
  FormatFunctions {                                                            \
    InfoAdapter<Get##F##FileInfo>, nullptr, LoadAdapter<Load##F##ImageData>,   \
        LoadAdapter<Load##F##ImageThumbnail>, SaveAdapter<Save##F##ImageData>, \
        Load##F##PixmapData, Save##F##PixmapData                               \
  }

}  // namespace

void BindImageFormats() {
  BindFormat(kFormatBMP, TSL_FUNCTIONS(BMP));
  BindFormat(kFormatTGA, TSL_FUNCTIONS(TGA));
  // The GIF thumbnail is the registry's routine that answers "UNSF".
  FormatFunctions gif = TSL_FUNCTIONS(GIF);
  // The table entry is changed before it is bound. The C function LoadGIFImageThumbnail does not
  // use the table and still calls glib's own loader.
  gif.load_image_thumbnail = UnsupportedImageLoad;
  BindFormat(kFormatGIF, gif);
  // GDI+ (the print road) gives a GIF file's frames composed as imgtool composes them.
  SetGifFrameComposer(ComposeGifFrames);
  BindFormat(kFormatPNG, TSL_FUNCTIONS(PNG));
  BindFormat(kFormatPCX, TSL_FUNCTIONS(PCX));
  BindFormat(kFormatDCX, TSL_FUNCTIONS(DCX));
  BindFormat(kFormatPDF, TSL_FUNCTIONS(PDF));
  // TIFF and JPEG are bound by functions of their own instead of an entry built here.
  BindTIFSavers();
  BindTIFLoaders();
  BindJPGFormat();
}

}  // namespace glib
