# The engine's main road: one A4 page through the job to each bound format, against convert.
if(TARGET tsl_testing)
  tsl_program(pipeline_bench
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_pipeline.cpp
            ${CMAKE_SOURCE_DIR}/tests/engine/FakeDriver.cpp
    DEPENDS tsl_engine tsl_imaging_formats tsl_testing)
  target_compile_definitions(pipeline_bench PRIVATE
    TSL_MACRO_SCRIPT="${CMAKE_SOURCE_DIR}/driver/shared/macros/tsl.us")
endif()
