# JBIG2 decoding of an A4 page (arithmetic generic region, MMR, symbols and text) against
# jbig2dec. The streams are made with the tests' small encoder.
tsl_program(pdf_jbig2_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_jbig2_bench.cpp
          ${CMAKE_SOURCE_DIR}/tests/pdf/render/Jbig2TestEncoder.cpp
  DEPENDS tsl_pdf_render
  BENCHMARK)
