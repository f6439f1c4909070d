# Fuzz targets of the imaging library.
tsl_fuzzer(imaging_format_detect_fuzzer
  SOURCES imaging_format_detect_fuzzer.cpp
  DEPENDS tsl_imaging
  CORPUS tests/data/imaging)

tsl_fuzzer(imaging_icc_profile_fuzzer
  SOURCES imaging_icc_profile_fuzzer.cpp
  DEPENDS tsl_imaging)
# The replay also reads the ICC profiles Debian ships (libgs-common); without them it fails.
if(TSL_FUZZ STREQUAL "replay")
  add_test(NAME fuzz.imaging_icc_profile_fuzzer.debian
           COMMAND imaging_icc_profile_fuzzer /usr/share/color/icc/ghostscript)
  set_tests_properties(fuzz.imaging_icc_profile_fuzzer.debian PROPERTIES LABELS "fuzz")
endif()

# Icons through GDI+'s codec provider (the directory's first four bytes are added).
tsl_fuzzer(imaging_gdiplus_ico_fuzzer
  SOURCES imaging_gdiplus_ico_fuzzer.cpp
  DEPENDS tsl_imaging_formats tsl_imaging tsl_platform_gdi)
