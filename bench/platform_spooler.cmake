# The spooler's job runner: A4 pages at 300 dpi through the dummy driver, against playing the
# same EMF pages directly.
if(TARGET tsl_testing AND TARGET tsl_spooler_dummy_driver)
  tsl_program(print_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_bench.cpp
    DEPENDS tsl_platform_spooler tsl_platform_gdi tsl_testing)
  add_dependencies(print_bench spoolsv tsl_spooler_dummy_monitor tsl_spooler_dummy_driver)
endif()
