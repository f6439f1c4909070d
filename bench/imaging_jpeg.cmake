# JPEG encoding of an A4 page against tjbench and cjpeg.
tsl_program(jpeg_encode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_encode.cpp
  DEPENDS tsl_imaging_jpeg
  BENCHMARK)

# JPEG decoding of an A4 page against tjbench and djpeg.
tsl_program(jpeg_decode_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/jpeg_decode.cpp
  DEPENDS tsl_imaging_jpeg
  BENCHMARK)
add_dependencies(jpeg_encode_bench imgtool)
add_dependencies(jpeg_decode_bench imgtool)
