# The rendering driver's fuzz target: job settings from device-mode and stored-context bytes.
tsl_fuzzer(driver_job_settings_fuzzer
  SOURCES driver_job_settings_fuzzer.cpp
  DEPENDS tsl_driver
  CORPUS tests/data/driver/shared)
