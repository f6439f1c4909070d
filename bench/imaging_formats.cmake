# BMP writing of an A4 page against ImageMagick's convert.
tsl_program(bmp_write
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/bmp_write.cpp
  DEPENDS tsl_imaging_formats)
