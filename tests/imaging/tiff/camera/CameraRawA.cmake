# Camera-raw framework, DNG, Canon, Kodak, Pentax, Sony and Hasselblad.
if(TARGET tsl_imaging_tiff_tests)
  target_sources(tsl_imaging_tiff_tests PRIVATE
    camera/CameraFixtureTest.cpp
    camera/CanonDecodeTest.cpp
    camera/CameraRawFrameworkTest.cpp
    camera/DngDecodeTest.cpp
    camera/KodakDecodeTest.cpp
    camera/SonyDecodeTest.cpp
    camera/CameraRawTestUtil.cpp)
endif()
# DNG raw buffers against tifffile.
if(TARGET tsl_imaging_tiff_oracle_tests)
  target_sources(tsl_imaging_tiff_oracle_tests PRIVATE
    camera/CameraRawTestUtil.cpp
    camera/DngOracleTest.cpp)
endif()
