# Fuzz targets of PDF page rendering: the JBIG2 decoder and the font-file builders.
tsl_fuzzer(pdf_jbig2_fuzzer
  SOURCES pdf_jbig2_fuzzer.cpp
  DEPENDS tsl_pdf_render
  CORPUS tests/data/pdf/jbig2)

# The font-file builders: CFF programs, Type 1 programs, TrueType programs and cmap tables.
tsl_fuzzer(pdf_cff_fuzzer
  SOURCES pdf_cff_fuzzer.cpp
  DEPENDS tsl_pdf_render)
tsl_fuzzer(pdf_type1_convert_fuzzer
  SOURCES pdf_type1_convert_fuzzer.cpp
  DEPENDS tsl_pdf_render)
tsl_fuzzer(pdf_truetype_rebuild_fuzzer
  SOURCES pdf_truetype_rebuild_fuzzer.cpp
  DEPENDS tsl_pdf_render)
tsl_fuzzer(pdf_cmap_fuzzer
  SOURCES pdf_cmap_fuzzer.cpp
  DEPENDS tsl_pdf_render)

# PDF fonts: ToUnicode maps.
tsl_fuzzer(pdf_tounicode_fuzzer
  SOURCES pdf_tounicode_fuzzer.cpp
  DEPENDS tsl_pdf_render)

# PDF fonts: W arrays and CIDSet walks.
tsl_fuzzer(pdf_cid_widths_fuzzer
  SOURCES pdf_cid_widths_fuzzer.cpp
  DEPENDS tsl_pdf_render)

# The PostScript calculator of Type 4 functions.
tsl_fuzzer(pdf_pscalc_fuzzer
  SOURCES pdf_pscalc_fuzzer.cpp
  DEPENDS tsl_pdf_render)

# PDF fonts: font dictionaries of hostile documents read through page loading.
tsl_fuzzer(pdf_fonts_fuzzer
  SOURCES pdf_fonts_fuzzer.cpp
  DEPENDS tsl_pdf_render)

# Whole documents drawn: the first two pages at 20 dpi. Seeded with the rendering fixtures and
# the reading fuzzers' documents.
tsl_fuzzer(pdf_render_fuzzer
  SOURCES pdf_render_fuzzer.cpp
  DEPENDS tsl_pdf_render
  CORPUS fuzz/corpus/pdf_document_fuzzer fuzz/corpus/pdf_update_fuzzer)
