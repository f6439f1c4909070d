# Fuzz targets of the PDF object layer: parser, stream filters, functions, security handler.
foreach(target objects filters functions security)
  tsl_fuzzer(pdf_${target}
    SOURCES pdf_${target}_fuzzer.cpp
    DEPENDS tsl_pdf_core)
endforeach()

# The update of an existing file in place, over hostile sources.
tsl_fuzzer(pdf_update
  SOURCES pdf_update_fuzzer.cpp
  DEPENDS tsl_pdf_core)
