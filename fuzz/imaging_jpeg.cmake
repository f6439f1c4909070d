tsl_fuzzer(imaging_jpeg_jbig_segment_fuzzer
  SOURCES imaging_jpeg_jbig_segment_fuzzer.cpp
  DEPENDS tsl_imaging_codec
  CORPUS fuzz/corpus/imaging_tiff_jbig_fuzzer)
tsl_fuzzer(imaging_jpeg_decoder_fuzzer
  SOURCES imaging_jpeg_decoder_fuzzer.cpp
  DEPENDS tsl_imaging_jpeg
  CORPUS fuzz/corpus/imaging_jpeg_decoder_fuzzer)
tsl_fuzzer(imaging_jpeg_thumbnail_fuzzer
  SOURCES imaging_jpeg_thumbnail_fuzzer.cpp
  DEPENDS tsl_imaging_formats
  CORPUS fuzz/corpus/imaging_jpeg_thumbnail_fuzzer)
