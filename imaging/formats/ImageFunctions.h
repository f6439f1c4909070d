// The exported image functions: plain C entry points under unmangled names for programs
// outside the system. Each answers a glib::ERetcode value (four letters, "RCOK" on success);
// no exception leaves them. The path is an 8-bit string, or UTF-16 when the record's widePath
// is set; it is ignored for memory sources and targets and for the caller's own stream.
#pragma once

#include <cstdint>

namespace glib {
class ImageDataExchange;
class ImageLoad;
class ImageSave;
class ImageInfo;
struct PixmapLoadContext;
struct PixmapSaveContext;
}  // namespace glib

extern "C" {

int32_t LoadBMPImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadBMPImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SaveBMPImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetBMPFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadBMPPixmapData(glib::PixmapLoadContext* context);
int32_t SaveBMPPixmapData(glib::PixmapSaveContext* context);

int32_t LoadTGAImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadTGAImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SaveTGAImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetTGAFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadTGAPixmapData(glib::PixmapLoadContext* context);
int32_t SaveTGAPixmapData(glib::PixmapSaveContext* context);

int32_t LoadPCXImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadPCXImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SavePCXImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetPCXFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadPCXPixmapData(glib::PixmapLoadContext* context);
int32_t SavePCXPixmapData(glib::PixmapSaveContext* context);

int32_t LoadDCXImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadDCXImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SaveDCXImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetDCXFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadDCXPixmapData(glib::PixmapLoadContext* context);
int32_t SaveDCXPixmapData(glib::PixmapSaveContext* context);

int32_t LoadGIFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadGIFImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SaveGIFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetGIFFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadGIFPixmapData(glib::PixmapLoadContext* context);
int32_t SaveGIFPixmapData(glib::PixmapSaveContext* context);

int32_t LoadPNGImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadPNGImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SavePNGImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetPNGFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadPNGPixmapData(glib::PixmapLoadContext* context);
int32_t SavePNGPixmapData(glib::PixmapSaveContext* context);

// The TIFF savers: every page of the image data as one TIFF file, or appended to one; the
// engine's spooled page as one TIFF page.
int32_t SaveTIFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t SaveTIFPixmapData(glib::PixmapSaveContext* context);
// The TIFF loaders: chosen pages, a thumbnail, or one page streamed row by row.
int32_t LoadTIFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadTIFImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t LoadTIFPixmapData(glib::PixmapLoadContext* context);
int32_t GetTIFFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);

int32_t LoadPDFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadPDFImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SavePDFImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetPDFFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadPDFPixmapData(glib::PixmapLoadContext* context);
int32_t SavePDFPixmapData(glib::PixmapSaveContext* context);

int32_t LoadJPGImageData(const void* path, glib::ImageDataExchange* data, glib::ImageLoad* load);
int32_t LoadJPGImageThumbnail(const void* path,
                              glib::ImageDataExchange* data,
                              glib::ImageLoad* load);
int32_t SaveJPGImageData(const void* path, glib::ImageDataExchange* data, glib::ImageSave* save);
int32_t GetJPGFileInfo(const void* path, glib::ImageDataExchange* data, glib::ImageInfo** info);
int32_t LoadJPGPixmapData(glib::PixmapLoadContext* context);
int32_t SaveJPGPixmapData(glib::PixmapSaveContext* context);

}  // extern "C"

namespace glib {
// Binds the BMP, TGA, PCX, DCX, GIF, PNG, JPEG and PDF functions and the TIFF savers and loaders
// into the format registry; call once at start-up.
void BindImageFormats();
}  // namespace glib
