# PDF writing of A4 300-dpi page images: pdftool (SavePDFImageData, and page by page through
# SavePDFPixmapData) against img2pdf (JPEG pages) and tiff2pdf (a G4 TIFF).
tsl_program(pdf_write
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/pdf_write.cpp)
add_dependencies(pdf_write pdftool)
