# The profile archive reader: arbitrary bytes extracted as an archive into a temporary folder.
tsl_fuzzer(engine_zip_fuzzer
  SOURCES engine_zip_fuzzer.cpp
  DEPENDS tsl_engine_zip tsl_platform_win)
