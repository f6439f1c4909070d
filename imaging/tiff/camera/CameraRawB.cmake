# The Nikon, Leaf, Phase One, Minolta, Olympus, Fujifilm, Panasonic, Samsung and Mamiya
# converters and the Nikon codec.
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
  decode/NikonCCDCodec.cpp)
