# The engine's fuzz targets: the item-id lists and the argument checks of the folder-browse
# service.
tsl_fuzzer(shell_item_ids
  SOURCES engine_shell_item_ids_fuzzer.cpp
  DEPENDS tsl_engine)
