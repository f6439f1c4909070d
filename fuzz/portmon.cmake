# The port monitor's fuzz target: the inputs of the XcvData commands that carry names and
# records ("3", "5", "9").
tsl_fuzzer(portmon_xcvdata_fuzzer
  SOURCES portmon_xcvdata_fuzzer.cpp
  DEPENDS tsl_portmon)
