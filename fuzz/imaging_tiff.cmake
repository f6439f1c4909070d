tsl_fuzzer(imaging_tiff_jbig_fuzzer
  SOURCES imaging_tiff_jbig_fuzzer.cpp
  DEPENDS tsl_imaging_tiff)
# The writer appending to hostile files and copying hostile Exif blocks.
tsl_fuzzer(imaging_tiff_writer_fuzzer
  SOURCES imaging_tiff_writer_fuzzer.cpp
  DEPENDS tsl_imaging_tiff
  CORPUS fuzz/corpus/imaging_formats_tiff_fuzzer)
# The strip decoders of every Compression on hostile strips.
tsl_fuzzer(imaging_tiff_decoders_fuzzer
  SOURCES imaging_tiff_decoders_fuzzer.cpp
  DEPENDS tsl_imaging_tiff)
