# PDF reading: open, load every page and read every instruction; scripts/bench runs it against
# bench/pdf_read_reference.py (pikepdf parsing every page's content) as processes.
tsl_program(pdf_read
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_read.cpp
  DEPENDS tsl_pdf_core)
