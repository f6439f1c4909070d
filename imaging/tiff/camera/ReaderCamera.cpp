// The reader's camera hook: identification and directory set-up once all directories are
// read.
#include "imaging/tiff/camera/CameraSetup.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

void Reader::IdentifyCamera() {
  CameraFields fields;
  fields.big_endian_samples = bigEndianSamples;
  SetupCameraRaw(*this, &fields);
  cameraMaker = fields.maker;
  cameraModel = fields.model;
  bigEndianSamples = fields.big_endian_samples;
}

}  // namespace glib::Libtiff
