# The readers of imaging/formats: BMP, TGA, and PCX with DCX.
foreach(format bmp tga pcx)
  tsl_fuzzer(imaging_formats_${format}_fuzzer
    SOURCES imaging_formats_${format}_fuzzer.cpp
    DEPENDS tsl_imaging_formats)
endforeach()
