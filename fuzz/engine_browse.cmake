# The folder-browse operations' fuzz target: item-id lists and the procedures' argument checks.
tsl_fuzzer(shell_item_ids
  SOURCES engine_shell_item_ids_fuzzer.cpp
  DEPENDS tsl_driver_shared_browse)
