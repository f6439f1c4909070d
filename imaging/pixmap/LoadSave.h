// The operations that move spooled images in and out: loading through the format registry,
// saving through it with the save options, the raster page's fast save that reduces colours
// while the saver reads, cloning and copying a rectangle into memory.
#pragma once

#include <cstdint>

#include "imaging/base/Color.h"
#include "imaging/base/String.h"
#include "imaging/base/VStdioFileStream.h"
#include "imaging/options/ImageSave.h"
#include "imaging/pixmap/Transaction.h"
#include "imaging/registry/FilterManager.h"
#include "imaging/spool/Pixdata.h"

namespace glib {
class ColorReducer;
}

namespace glib::Pixmap {

// Loads an image from a stream (kind 6). On RCOK previous (when given) takes the former image
// and the image takes the loaded header, resolution and rows; otherwise the image is
// unchanged and the registry's or loader's result is returned ("NSUP" for an unknown format).
class LoadFromStream : public Transaction {
 public:
  // format_id: 0xFFFFFFFF to detect; load options may be null.
  LoadFromStream(VStream* stream, uint32_t format_id, ImageLoad* options);
  ERetcode Run(Pixdata* image, Pixdata* previous) override;

  VStream* input;
  ImageLoad* load_options;
  FilterManager filters;
  gen::basic_string<char> detail_text;
  Color48 fill_color = {{0xFFFF, 0xFFFF, 0xFFFF}};
  uint32_t format_id;
  // The page (directory, frame) to load; the first page of the load options.
  uint32_t page = 0;
  // Folder for the loader's own spool files.
  gen::basic_string<char16_t> temp_folder;
  gen::basic_string<char16_t> path;
};

// Loads a file ("MISS" when it cannot be opened); the path lets the registry use the
// extension and lets loaders reopen the file.
class LoadFromFile : public LoadFromStream {
 public:
  LoadFromFile(const char16_t* path, uint32_t format_id, ImageLoad* options);
  ERetcode Run(Pixdata* image, Pixdata* previous) override;
};

// Saves the image into a stream (kind 8): blends alpha over the background when the target
// has none, reduces colours when the target has 8 bits or fewer and fewer than the image, then
// hands the rows to the format's saver. The image is unchanged. "IDMI" for an empty image.
class SaveToStream : public Transaction {
 public:
  SaveToStream(VStream* stream, const char16_t* path, ImageSave* options);
  ERetcode Run(Pixdata* image, Pixdata* previous) override;

  VStream* output;
  gen::basic_string<char16_t> path;
  ImageSave* options;  // borrowed
  FilterManager filters;
  gen::basic_string<char> detail_text;
  // Red, green, blue.
  Color48 background = {{0xFFFF, 0xFFFF, 0xFFFF}};
  gen::basic_string<char16_t> working_folder;

 protected:
  ERetcode SaveTo(Pixdata* image, VStream* stream);
};

// Saves the image into a file: "w+b", or "r+b" to append to an existing non-empty file (an
// absent or empty file clears the options' append byte). "WERR" when the file cannot be
// opened; a failed save of a new file deletes it.
class SaveToFile : public SaveToStream {
 public:
  SaveToFile(const char16_t* path, ImageSave* options);
  ERetcode Run(Pixdata* image, Pixdata* previous) override;
};

// The raster page's fast save: the image holds RGB rows of 3 bytes per pixel and the reducer
// has built its palette (in the image's palette) and prepared mapping to the options' target
// bits. Rows are reduced while the saver reads them. Once the output is open and the row
// buffer allocated, the page's spool file is consumed: the image is empty afterwards.
class TSL_SaveToFile2 : public Transaction {
 public:
  TSL_SaveToFile2(const char16_t* path, ImageSave* options, ColorReducer* reducer);
  ERetcode Run(Pixdata* image, Pixdata* previous) override;

  ColorReducer* reducer;  // borrowed
  gen::basic_string<char16_t> path;
  ImageSave* options;  // borrowed
  FilterManager filters;
  gen::basic_string<char> detail_text;
  Color48 background = {{0xFFFF, 0xFFFF, 0xFFFF}};
  gen::basic_string<char16_t> working_folder;
};

// A file stream over a spool file's FILE whose reads deliver reduced rows: every read must be
// whole target rows; each is read as width x 3 bytes and mapped by the reducer. It does not
// own the FILE.
class VStdioFileStream2 : public VStdioFileStream {
 public:
  VStdioFileStream2(FILE* file, ColorReducer* reducer, uint32_t width, uint32_t target_bits);
  ~VStdioFileStream2() override;
  size_t Read(void* buffer, size_t size, size_t count) override;
  bool ok() const { return buffer_ != nullptr; }

 private:
  ColorReducer* reducer_;
  uint32_t width_;
  uint64_t target_row_bytes_;
  uint8_t* buffer_;
};

// Copies the image into `output` (kind 1): "BADA" without output; an empty image empties the
// output.
class Clone : public Transaction {
 public:
  Clone() : Transaction(kKindRead) {}
  ERetcode Run(Pixdata* image, Pixdata* previous) override;
};

// Copies the rectangle at (x, y) of the destination's size into the destination's memory
// (kind 1). The destination's format must be the image's.
class GetRect : public Transaction {
 public:
  GetRect(CoreBitmap* destination, int32_t x, int32_t y)
      : Transaction(kKindRead), destination(destination), x(x), y(y) {}
  ERetcode Run(Pixdata* image, Pixdata* previous) override;

  CoreBitmap* destination;
  int32_t x;
  int32_t y;
};

}  // namespace glib::Pixmap
