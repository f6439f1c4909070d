# The folder-browse operations' fuzz target: item-id lists and the procedures' argument checks.
tsl_fuzzer(driver_shared_browse_item_ids_fuzzer
  SOURCES driver_shared_browse_item_ids_fuzzer.cpp
  DEPENDS tsl_driver_shared_browse)
