# The installation library's INI store.
tsl_fuzzer(setup_ini_fuzzer
  SOURCES setup_ini_fuzzer.cpp
  DEPENDS tsl_setup)
