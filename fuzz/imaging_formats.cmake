# The readers of imaging/formats: BMP, TGA, and PCX with DCX.
foreach(format bmp tga pcx)
  tsl_fuzzer(formats_${format}
    SOURCES imaging_formats_${format}_fuzzer.cpp
    DEPENDS tsl_imaging_formats)
endforeach()
# TIFF: loads, thumbnail, file information and pixmap load, seeded with YCbCr, L*a*b*, SGI Log
# and camera-raw files.
tsl_fuzzer(formats_tiff
  SOURCES imaging_formats_tiff_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
