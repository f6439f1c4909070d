# Camera-raw framework (dispatch, raw buffer, unpackers, shared steps, maker notes, matrix
# lookup) and the DNG, Canon, Kodak, Pentax, Sony and Hasselblad converters with their codecs.
target_sources(tsl_imaging_tiff PRIVATE
  camera/CameraDispatch.cpp
  camera/CameraMatrices.cpp
  camera/CameraRawSteps.cpp
  camera/DecodeCanon.cpp
  camera/DecodeDng.cpp
  camera/DecodeHasselblad.cpp
  camera/DecodeKodak.cpp
  camera/DecodePentax.cpp
  camera/DecodeSony.cpp
  camera/MakerNote.cpp
  camera/RawBuffer.cpp
  camera/RawUnpackers.cpp
  camera/SonyKeystream.cpp
  decode/KodakCCDCodec.cpp
  decode/RADCCodec.cpp)
