# The type-library file reader.
tsl_fuzzer(platform_com_typelib_fuzzer
  SOURCES platform_com_typelib_fuzzer.cpp
  DEPENDS tsl_platform_com
  CORPUS tests/data/platform/com)

# The requests of the object procedures: values, arrays, object references, enumerator and
# connection-point calls.
tsl_fuzzer(platform_com_wire_fuzzer
  SOURCES platform_com_wire_fuzzer.cpp
  DEPENDS tsl_platform_com)
