# Fuzz targets of PDF page rendering: the JBIG2 decoder.
tsl_fuzzer(pdf_jbig2
  SOURCES pdf_jbig2_fuzzer.cpp
  DEPENDS tsl_pdf_render
  CORPUS tests/data/pdf/jbig2)
