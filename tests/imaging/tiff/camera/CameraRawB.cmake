# The Nikon, Leaf, Phase One, Minolta, Olympus, Fujifilm, Panasonic, Samsung and Mamiya
# converters (their tests share camera/CameraRawTestUtil.cpp, listed in CameraRawA.cmake).
if(TARGET tsl_imaging_tiff_tests)
  target_sources(tsl_imaging_tiff_tests PRIVATE
    camera/CameraMakersBTest.cpp
    camera/MakerBalanceTest.cpp
    camera/RawPlacementTest.cpp)
endif()
