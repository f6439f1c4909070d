// The photometric dispatch of camera-raw directories: LinearRaw always goes to the DNG
// converter, a CFA directory to its maker's converter (with the JPEG hook of DNG, Canon and
// Kodak).
#include "imaging/tiff/camera/CameraTables.h"
#include "imaging/tiff/read/Reader.h"

namespace glib::Libtiff {

// Chooses, for the directory held in tags, the member functions that later decode its raw data:
// converter_ and, for three makers, decoder_hook_. The choice rests on one maker value, normally
// cameraMaker, and each listed maker returns kRCOK at once. Nothing is decoded here, so the call
// has to come before the pointers are used. An unlisted maker leaves both pointers null and
// returns what CameraUnsupported reports.
ERetcode Reader::SelectCameraConverter() {
  // Cleared first because several makers set converter_ alone; a hook left from an earlier
  // directory would otherwise be paired with the new converter.
  decoder_hook_ = nullptr;
  // Photometric 34892 overrides the identified maker, so a LinearRaw directory of a Canon file
  // takes the kMakerDng case.
  const int32_t maker = tags.photometric == 34892 ? kMakerDng : cameraMaker;
  switch (maker) {
    case kMakerDng:
      converter_ = &Reader::DecodeDngRaw;
      decoder_hook_ = &Reader::PrepareDngJpeg;
      return kRCOK;
    case kMakerNikon:
      converter_ = &Reader::DecodeNikonRaw;
      return kRCOK;
    case kMakerKodak:
      converter_ = &Reader::DecodeKodakRaw;
      decoder_hook_ = &Reader::PrepareKodakJpeg;
      return kRCOK;
    case kMakerPentax:
      converter_ = &Reader::DecodePentaxRaw;
      return kRCOK;
    case kMakerCanon:
      converter_ = &Reader::DecodeCanonRaw;
      decoder_hook_ = &Reader::PrepareCanonJpeg;
      return kRCOK;
    case kMakerLeaf:
      converter_ = &Reader::DecodeLeafRaw;
      return kRCOK;
    case kMakerPhaseOne:
      converter_ = &Reader::DecodePhaseOneRaw;
      return kRCOK;
    case kMakerMinolta:
      converter_ = &Reader::DecodeMinoltaRaw;
      return kRCOK;
    case kMakerOlympus:
      converter_ = &Reader::DecodeOlympusRaw;
      return kRCOK;
    case kMakerFujifilm:
      converter_ = &Reader::DecodeFujiRaw;
      return kRCOK;
    case kMakerSony:
      converter_ = &Reader::DecodeSonyRaw;
      return kRCOK;
    case kMakerPanasonic:
      converter_ = &Reader::DecodePanasonicRaw;
      return kRCOK;
    case kMakerSamsung:
      converter_ = &Reader::DecodeSamsungRaw;
      return kRCOK;
    case kMakerMamiya:
      converter_ = &Reader::DecodeMamiyaRaw;
      return kRCOK;
    case kMakerHasselblad:
      converter_ = &Reader::DecodeHasselbladRaw;
      return kRCOK;
    default:
      converter_ = nullptr;
      return CameraUnsupported();
  }
}

}  // namespace glib::Libtiff
