# JBIG decoding of an A4 page against JBIG-KIT's decoder in the same process.
tsl_program(imaging_tiff_jbig_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_tiff_jbig_bench.cpp
  DEPENDS tsl_imaging_tiff ${TSL_JBIG_LIBRARY}
  BENCHMARK)
target_include_directories(imaging_tiff_jbig_bench PRIVATE ${TSL_JBIG_INCLUDE_DIR})
# TIFF writing of an A4 page (LZW with predictor, Group 4) against tiffcp.
tsl_program(imaging_tiff_write_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_tiff_write_bench.cpp
  DEPENDS tsl_imaging_tiff
  BENCHMARK)
# TIFF reading of A4 pages (LZW with and without predictor, Deflate, PackBits, Group 4 and 3)
# against tiffcp -c none.
tsl_program(imaging_tiff_read_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_tiff_read_bench.cpp
  BENCHMARK)
# Demosaicing of a 12 MP Bayer buffer by each method, against the bilinear pass.
tsl_program(imaging_tiff_demosaic_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_tiff_demosaic_bench.cpp
  DEPENDS tsl_imaging_tiff
  BENCHMARK)
# Decode and development of a 12 MP synthetic DNG per demosaic method, against the plain read
# of the same 16-bit samples.
tsl_program(imaging_tiff_camera_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/imaging_tiff_camera_bench.cpp
  DEPENDS tsl_imaging_tiff
  BENCHMARK)
