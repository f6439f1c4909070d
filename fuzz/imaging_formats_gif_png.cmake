# Fuzz targets of the GIF and PNG codecs.
tsl_fuzzer(gif_lzw
  SOURCES imaging_formats_gif_lzw_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
tsl_fuzzer(formats_gif
  SOURCES imaging_formats_gif_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
tsl_fuzzer(formats_png
  SOURCES imaging_formats_png_fuzzer.cpp
  DEPENDS tsl_imaging_formats)
tsl_fuzzer(formats_png_stream
  SOURCES imaging_formats_png_stream_fuzzer.cpp
  DEPENDS tsl_imaging_formats
  CORPUS fuzz/corpus/formats_png)
