# The TIFF reader through its loaders (pages, thumbnails, streamed pixmaps) and the file
# information; seeds include YCbCr, L*a*b*, SGI Log and camera-raw files.
tsl_fuzzer(imaging_formats_tiff_fuzzer
  SOURCES imaging_formats_tiff_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
