# The profile archive reader: extraction against unzip, each in a process of its own.
tsl_program(engine_zip_bench
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_zip.cpp
  DEPENDS tsl_engine_zip tsl_platform_win)
