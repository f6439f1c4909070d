# The Nikon, Leaf, Phase One, Minolta, Olympus, Fujifilm, Panasonic, Samsung and Mamiya
# converters with their unpackers and maker records, and the Nikon codec.
target_sources(tsl_imaging_tiff PRIVATE
  camera/DecodeFuji.cpp
  camera/DecodeLeaf.cpp
  camera/DecodeMamiya.cpp
  camera/DecodeMinolta.cpp
  camera/DecodeNikon.cpp
  camera/DecodeOlympus.cpp
  camera/DecodePanasonic.cpp
  camera/DecodePhaseOne.cpp
  camera/DecodeSamsung.cpp
  camera/FujiSuperCcd.cpp
  camera/MakerBalance.cpp
  camera/UnpackEntropy.cpp
  camera/UnpackInterlaced.cpp
  decode/NikonCCDCodec.cpp
  decode/NikonPacked.cpp)
