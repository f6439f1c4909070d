# The settings sheet over outside device-mode bytes and profile files.
tsl_fuzzer(driver_ui_settings_fuzzer
  SOURCES driver_ui_settings_fuzzer.cpp
  DEPENDS tsl_driver_ui
  CORPUS tests/data/driver/profile)
