# Fuzz targets of the TIFF coding cores and directory parser. The parser also reads every
# TIFF file of the reader's corpus.
tsl_fuzzer(imaging_tiff_core_parser_fuzzer
  SOURCES imaging_tiff_core_parser_fuzzer.cpp
  DEPENDS tsl_imaging_codec
  CORPUS fuzz/corpus/imaging_formats_tiff_fuzzer)
foreach(target fax lzw huffman)
  tsl_fuzzer(imaging_tiff_core_${target}_fuzzer
    SOURCES imaging_tiff_core_${target}_fuzzer.cpp
    DEPENDS tsl_imaging_codec)
endforeach()
# The JPEG marker map and metadata extractor.
tsl_fuzzer(imaging_tiff_core_jpeg_markers_fuzzer
  SOURCES imaging_tiff_core_jpeg_markers_fuzzer.cpp
  DEPENDS tsl_imaging_codec
  CORPUS fuzz/corpus/imaging_jpeg_decoder_fuzzer)
