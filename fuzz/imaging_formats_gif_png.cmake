# Fuzz targets of the GIF and PNG codecs.
tsl_fuzzer(imaging_formats_gif_lzw_fuzzer
  SOURCES imaging_formats_gif_lzw_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
tsl_fuzzer(imaging_formats_gif_fuzzer
  SOURCES imaging_formats_gif_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
tsl_fuzzer(imaging_formats_png_fuzzer
  SOURCES imaging_formats_png_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
tsl_fuzzer(imaging_formats_png_stream_fuzzer
  SOURCES imaging_formats_png_stream_fuzzer.cpp
  DEPENDS tsl_imaging_formats
  CORPUS fuzz/corpus/imaging_formats_png_fuzzer)
