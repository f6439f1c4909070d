// The TIFF writer on hostile input: appending a page to arbitrary bytes taken as an existing
// file, and the input taken as an Exif block for CopyExifBlock and the EXIF block builder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/base/DecoderLimits.h"
#include "imaging/base/VMemStream.h"
#include "imaging/codec/Parser.h"
#include "imaging/tiff/write/ExifBlock.h"
#include "imaging/tiff/write/Writer.h"

namespace {

void WritePage(glib::Libtiff::Writer& writer) {
  writer.SetNumber(256, 8);
  writer.SetNumber(257, 2);
  writer.SetNumber(258, 8);
  writer.SetNumber(259, 5);
  writer.SetNumber(262, 1);
  writer.SetNumber(277, 1);
  uint8_t row[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  for (int y = 0; y < 2; ++y) {
    if (!writer.WriteRow(row).ok()) {
      return;
    }
  }
  (void)writer.WriteDirectory();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  glib::SetDecoderByteLimit(16 << 20);
  {
    VMemStream file(nullptr, nullptr, nullptr, size + 4096, 0);
    file.Write(data, 1, size);
    glib::Libtiff::Writer writer(nullptr, &file, true, true, false, false, nullptr);
    if (writer.Open()) {
      WritePage(writer);
    }
  }
  for (bool little : {true, false}) {
    VMemStream file(nullptr, nullptr, nullptr, 0, 0);
    glib::Libtiff::Writer writer(nullptr, &file, false, little, false, false, nullptr);
    if (writer.Open() && glib::Libtiff::CopyExifBlock(writer, data, size).ok()) {
      WritePage(writer);
    }
  }
  VMemStream block(const_cast<uint8_t*>(data), size);
  glib::Libtiff::Parser parser(&block);
  glib::Libtiff::EXIFBuild build;
  build.Build(parser, true);
  return 0;
}
