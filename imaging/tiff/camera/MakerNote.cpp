// The reader's maker-note lookup for the camera converters: the set-up's lookup with the
// maker identified for this file.
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

int32_t Reader::FindMakerNoteDirectory(bool* nikon_style) {
  return glib::Libtiff::FindMakerNoteDirectory(*this, cameraMaker, nikon_style);
}

}  // namespace glib::Libtiff
