# The TIFF reader through its loaders: pages, thumbnails and streamed pixmaps.
tsl_fuzzer(formats_tiff
  SOURCES imaging_formats_tiff_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
