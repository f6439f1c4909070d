# Fuzz targets of platform/gdi: the metafile player and the private-font reader.
tsl_fuzzer(platform_gdi_emf_fuzzer
  SOURCES platform_gdi_emf_fuzzer.cpp
  DEPENDS tsl_platform_gdi
  CORPUS tests/data/platform/gdi)
tsl_fuzzer(platform_gdi_sfnt_fuzzer
  SOURCES platform_gdi_sfnt_fuzzer.cpp
  DEPENDS tsl_platform_gdi)
tsl_fuzzer(platform_gdi_wmf_fuzzer
  SOURCES platform_gdi_wmf_fuzzer.cpp
  DEPENDS tsl_platform_gdi)
