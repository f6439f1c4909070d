# The engine's fuzz target: the JobStream procedures with hostile blocks, lengths and bands.
tsl_fuzzer(job_stream
  SOURCES engine_job_stream_fuzzer.cpp
  DEPENDS tsl_engine tsl_imaging_formats)
if(TARGET job_stream)
  target_compile_definitions(job_stream PRIVATE
    TSL_MACRO_SCRIPT="${CMAKE_SOURCE_DIR}/driver/shared/macros/tsl.us")
endif()
