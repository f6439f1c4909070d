# PDF reading: open, load every page and read every instruction, against qpdf --check (which
# tokenises every page's content) on the same files in the same run.
tsl_program(pdf_read
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_read.cpp
  DEPENDS tsl_pdf_core)
