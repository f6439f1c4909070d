# Fuzz targets of the PDF object layer: parser, stream filters, functions, security handler.
foreach(target objects filters security)
  tsl_fuzzer(pdf_${target}_fuzzer
    SOURCES pdf_${target}_fuzzer.cpp
    DEPENDS tsl_pdf_core)
endforeach()
# Functions evaluate Type 4 programs on the calculator that the render services bind.
tsl_fuzzer(pdf_functions_fuzzer
  SOURCES pdf_functions_fuzzer.cpp
  DEPENDS tsl_pdf_render)

# The update of an existing file in place, over hostile sources.
tsl_fuzzer(pdf_update_fuzzer
  SOURCES pdf_update_fuzzer.cpp
  DEPENDS tsl_pdf_core)

# Reading: whole documents from memory (open, load the first pages, read their content), and
# content bytes as a page of a fixed document. Seeded with the reading tests' fixtures and the
# update sources.
tsl_fuzzer(pdf_document_fuzzer
  SOURCES pdf_document_fuzzer.cpp
  DEPENDS tsl_pdf_core
  CORPUS fuzz/corpus/pdf_update_fuzzer)
tsl_fuzzer(pdf_content_fuzzer
  SOURCES pdf_content_fuzzer.cpp
  DEPENDS tsl_pdf_core)
