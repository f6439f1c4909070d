# Colour reduction of an A4 page at 300 dpi: imgtool raw2img --fast against ImageMagick on the
# same raw rows, process against process.
tsl_program(color_reduce SOURCES ${CMAKE_CURRENT_LIST_DIR}/color_reduce.cpp)
add_dependencies(color_reduce imgtool)
