# Fuzz targets of the TIFF coding cores and directory parser.
foreach(target parser fax lzw huffman)
  tsl_fuzzer(imaging_tiff_core_${target}_fuzzer
    SOURCES imaging_tiff_core_${target}_fuzzer.cpp
    DEPENDS tsl_imaging_tiff_core
    CORPUS tests/data/imaging/tiff/core)
endforeach()
# The JPEG marker map and metadata extractor.
tsl_fuzzer(imaging_tiff_core_jpeg_markers_fuzzer
  SOURCES imaging_tiff_core_jpeg_markers_fuzzer.cpp
  DEPENDS tsl_imaging_tiff_core
  CORPUS fuzz/corpus/imaging_jpeg_decoder_fuzzer)
