# The engine's fuzz target: the JobStream procedures with hostile blocks, lengths and bands.
tsl_fuzzer(engine_job_stream_fuzzer
  SOURCES engine_job_stream_fuzzer.cpp
  DEPENDS tsl_engine tsl_imaging_formats)
if(TARGET engine_job_stream_fuzzer)
  target_compile_definitions(engine_job_stream_fuzzer PRIVATE
    TSL_MACRO_SCRIPT="${CMAKE_SOURCE_DIR}/driver/shared/macros/tsl.us")
endif()
