# Fuzz target of platform/spooler: the spool-file reader.
tsl_fuzzer(platform_spooler_spoolfile_fuzzer
  SOURCES platform_spooler_spoolfile_fuzzer.cpp
  DEPENDS tsl_platform_spooler)
