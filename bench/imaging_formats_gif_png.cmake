# PNG encoding and decoding of an A4 page against libpng, GIF LZW against giflib. The reference
# libraries are linked into these benchmarks only.
find_package(PkgConfig REQUIRED)
pkg_check_modules(TSL_BENCH_LIBPNG IMPORTED_TARGET libpng)
find_library(TSL_BENCH_GIFLIB gif)
if(TSL_BENCH_LIBPNG_FOUND)
  tsl_program(png_codec_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/png_codec.cpp
    DEPENDS tsl_imaging_formats PkgConfig::TSL_BENCH_LIBPNG
    BENCHMARK)
endif()
if(TSL_BENCH_GIFLIB)
  tsl_program(gif_lzw_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/gif_lzw.cpp
    DEPENDS tsl_imaging_formats ${TSL_BENCH_GIFLIB}
    BENCHMARK)
endif()
