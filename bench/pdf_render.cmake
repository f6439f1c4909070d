# JBIG2 decoding of an A4 page (arithmetic generic region, MMR, symbols and text): our side of
# scripts/bench's JBIG2 row (against jbig2dec, both as processes) and the maker of its files,
# made with the tests' small encoder.
tsl_program(pdf_jbig2_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_jbig2_bench.cpp
          ${CMAKE_SOURCE_DIR}/tests/pdf/render/Jbig2TestEncoder.cpp
  DEPENDS tsl_pdf_render
)
# Only the libraries the decoder uses are loaded (the renderer's others, cairo and X11 among
# them, would cost every run of the row their loading time).
target_link_options(pdf_jbig2_bench PRIVATE LINKER:--as-needed)
# Page rendering at 300 dpi: pdftool render against pdftoppm and mutool draw on corpus pages.
tsl_program(pdf_render_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_render.cpp)
target_compile_definitions(pdf_render_bench PRIVATE
  TSL_PDFTOOL="$<TARGET_FILE:pdftool>")
add_dependencies(pdf_render_bench pdftool)
