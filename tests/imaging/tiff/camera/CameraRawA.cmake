# Camera-raw framework, DNG, Canon, Kodak, Pentax, Sony and Hasselblad.
if(TARGET tsl_imaging_tiff_tests)
  target_sources(tsl_imaging_tiff_tests PRIVATE
    camera/CameraFixtureTest.cpp
    camera/CameraRawFrameworkTest.cpp
    camera/DngDecodeTest.cpp
    camera/CameraRawTestUtil.cpp)
endif()
