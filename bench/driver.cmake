# A whole print job through spooler, tslprn and the fake engine, against a plain copy.
if(TARGET tsl_testing)
  tsl_program(print_job SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_job.cpp
    DEPENDS tsl_driver_shared tsl_platform_spooler tsl_platform_gdi tsl_testing)
  add_dependencies(print_job spoolsv tslport tslprn fake_engine)
endif()
