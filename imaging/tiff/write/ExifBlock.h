// The EXIF block builder and the copy of an EXIF block into a page: self-contained,
// TIFF-structured blocks made from the directories of a parsed TIFF or EXIF source, with the
// Exif, GPS and Interoperability sub-directories as relocatable directory blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imaging/base/Retcode.h"
#include "imaging/base/VMemStream.h"

namespace glib::Libtiff {

class Parser;
class Writer;

// The tags of a source's directory 0 that an EXIF block carries: Orientation,
// YCbCrPositioning, X/YResolution, ResolutionUnit, DateTime, ImageDescription, Make, Model,
// Software, Artist.
bool IsExifCopiedTag(uint32_t tag);

class EXIFBuild {
 public:
  EXIFBuild();
  virtual ~EXIFBuild();
  EXIFBuild(const EXIFBuild&) = delete;
  EXIFBuild& operator=(const EXIFBuild&) = delete;

  // Builds the block (little-endian classic TIFF) from the source; false when the source
  // cannot be read or the header cannot be written. Sub-directories and a thumbnail that
  // cannot be found are left out.
  bool Build(Parser& source, bool with_thumbnail);
  // The block inside the builder's buffer; false when empty.
  bool GetData(const uint8_t** data, size_t* size) const;
  // Hands the buffer to the caller (release it with glib::MemFree); false when empty.
  bool DetachData(uint8_t** data, size_t* size);

 protected:
  // Called before each directory of the block is written; does nothing here.
  virtual void OnDirectory(Writer& /*writer*/, uint32_t /*tag*/) {}

 private:
  bool BuildBlock(Parser& source, bool with_thumbnail);
  std::unique_ptr<VMemStream> stream_;
};

// Copies the Exif block's descriptive tags into the page directory of the writer and adds
// its Exif, Interoperability and GPS sub-directories as directory blocks in the byte order
// the writer writes. "BADI" when the block holds no directory, "OMEM" when memory runs out.
ERetcode CopyExifBlock(Writer& writer, const uint8_t* block, size_t size);

}  // namespace glib::Libtiff
