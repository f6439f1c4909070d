# The settings-profile reader.
tsl_fuzzer(driver_profile_fuzzer
  SOURCES driver_profile_fuzzer.cpp
  DEPENDS tsl_driver_shared
  CORPUS tests/data/driver/profile)
