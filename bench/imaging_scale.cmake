# Scaling an A4 300-dpi page in smooth mode to 50% and 200%: imgtool scale against
# ImageMagick's -resize, process against process.
tsl_program(scale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/scale.cpp)
add_dependencies(scale_bench imgtool)
