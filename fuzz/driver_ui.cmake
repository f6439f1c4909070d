# The settings sheet over outside device-mode bytes and profile files.
tsl_fuzzer(driver_ui_settings_fuzzer
  SOURCES driver_ui_settings_fuzzer.cpp
  DEPENDS tsl_driver_ui
  CORPUS tests/data/driver/profile)

# A print server's folder replies (item lists, ids, names, icons, paths) through the remote
# folder provider's nodes and the icon decoding.
tsl_fuzzer(driver_ui_folder_reply_fuzzer
  SOURCES driver_ui_folder_reply_fuzzer.cpp
  DEPENDS tsl_driver_ui)
