# The type-library file reader.
tsl_fuzzer(platform_com_typelib_fuzzer
  SOURCES platform_com_typelib_fuzzer.cpp
  DEPENDS tsl_platform_com
  CORPUS tests/data/platform/com)
