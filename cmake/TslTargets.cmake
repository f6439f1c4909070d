# Target helpers: every library, program, test binary and fuzzer of the tree is made with these,
# so that warnings, visibility, labels and output folders stay the same everywhere.

# Output folders: bin/ holds what a user runs (the product's programs, shared libraries and
# data files); the test binaries and the helpers only tests run (the test-double engine, sample
# servers and modules, dummy drivers) go to tests/bin, the benchmarks to bench/bin and the fuzz
# targets to fuzz/. The top-level CMakeLists.txt points the tests' folders at tests/bin and
# bench/CMakeLists.txt its own at bench/bin.
set(TSL_BIN_DIR ${CMAKE_BINARY_DIR}/bin)
set(TSL_TEST_BIN_DIR ${CMAKE_BINARY_DIR}/tests/bin)
set(TSL_BENCH_BIN_DIR ${CMAKE_BINARY_DIR}/bench/bin)

set(TSL_WARNINGS -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
    -Wimplicit-fallthrough)

function(_tsl_common target)
  target_compile_options(${target} PRIVATE ${TSL_WARNINGS})
  if(TSL_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}>)
endfunction()

# The sanitizer build instruments the product code; test bodies and benchmark programs are
# compiled without instrumentation (they still link the sanitizer runtime, so the code under
# test is checked as it runs). Instrumenting them more than doubled their compile time, which
# is most of the tree's, and found nothing in the product.
function(_tsl_strip_sanitizer_options options_var)
  set(options ${${options_var}})
  list(REMOVE_ITEM options -fsanitize=${TSL_SANITIZE} -fno-sanitize-recover=all)
  set(${options_var} "${options}" PARENT_SCOPE)
endfunction()

function(tsl_uninstrumented_folder)
  if(TSL_SANITIZE)
    get_directory_property(options COMPILE_OPTIONS)
    _tsl_strip_sanitizer_options(options)
    set_directory_properties(PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
endfunction()

# tsl_library(name SOURCES ... [PUBLIC_DEPENDS ...] [PRIVATE_DEPENDS ...] [SHARED])
# Static libraries get hidden visibility; SHARED ones (the platform areas and the plug-ins)
# keep default visibility and find their siblings through $ORIGIN.
function(tsl_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;PUBLIC_DEPENDS;PRIVATE_DEPENDS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
    set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
                                             VISIBILITY_INLINES_HIDDEN ON)
  endif()
  _tsl_common(${name})
  target_link_libraries(${name} PUBLIC ${ARG_PUBLIC_DEPENDS} PRIVATE ${ARG_PRIVATE_DEPENDS})
endfunction()

# tsl_program(name SOURCES ... DEPENDS ... [BENCHMARK])
# Programs find the shared libraries beside them ($ORIGIN); a test helper or benchmark, built
# outside bin/, finds them through the build's own run path to the libraries it links.
function(tsl_program name)
  cmake_parse_arguments(ARG "BENCHMARK" "" "SOURCES;DEPENDS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  _tsl_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  if(ARG_BENCHMARK)
    find_package(benchmark REQUIRED)
    target_link_libraries(${name} PRIVATE benchmark::benchmark)
  endif()
endfunction()

# The compile flags of every test binary (and of tsl_test_pch, whose precompiled header they
# share, so the two must agree). Test bodies need no optimisation and only line tables; the code
# under test keeps the build's flags. At -O0 -g1 they compile in about a fifth less time than at
# -O1, and in half the time of the sanitized build's flags.
function(tsl_test_compile_flags target)
  if(TSL_SANITIZE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    _tsl_strip_sanitizer_options(options)
    set_target_properties(${target} PROPERTIES COMPILE_OPTIONS "${options}")
  endif()
  _tsl_common(${target})
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
  # g++ 12 reports out-of-bounds copies inside std::string's own operator+ at -O1 (its known
  # false positive); the product code keeps the warning.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow
      -Wno-stringop-overread)
  endif()
endfunction()

# tsl_test(library SOURCES ... [DEPENDS ...] [ORACLE | E2E] [SEPARATE_CASES suite...]
#          [SERIAL suite...])
# One GoogleTest binary per library and kind. Its tests are its suites, named <library>.<Suite>;
# they carry the labels <library> and their kind: unit, oracle (a reference tool judges our files, or we
# judge its files) or e2e (the product's programs run as processes). The kinds only select:
# CI runs every one of them. SEPARATE_CASES names suites whose cases need a process each
# (<library>.<Suite>.<Case>); SERIAL names suites that run with no other test beside them.
# Say why where either is used.
function(tsl_test library)
  cmake_parse_arguments(ARG "ORACLE;E2E" "" "SOURCES;DEPENDS;SEPARATE_CASES;SERIAL" ${ARGN})
  if(NOT TSL_BUILD_TESTS)
    return()
  endif()
  set(kind unit)
  set(exe ${library}_tests)
  if(ARG_ORACLE AND ARG_E2E)
    message(FATAL_ERROR "tsl_test(${library}): ORACLE and E2E exclude each other")
  elseif(ARG_ORACLE)
    set(kind oracle)
    set(exe ${library}_oracle_tests)
  elseif(ARG_E2E)
    set(kind e2e)
    set(exe ${library}_e2e_tests)
  endif()
  add_executable(${exe} ${ARG_SOURCES})
  tsl_test_compile_flags(${exe})
  target_precompile_headers(${exe} REUSE_FROM tsl_test_pch)
  target_link_libraries(${exe} PRIVATE ${library} ${ARG_DEPENDS} tsl_testing GTest::gtest
                                       GTest::gmock GTest::gtest_main)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${TSL_TEST_BIN_DIR})
  # One CTest test per GoogleTest suite, <library>.<Suite>, listed when the binary is linked.
  set(suites ${CMAKE_CURRENT_BINARY_DIR}/${exe}_suites.cmake)
  list(JOIN ARG_SEPARATE_CASES "|" separate)
  list(JOIN ARG_SERIAL "|" serial)
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:${exe}> -DLIBRARY=${library} -DKIND=${kind}
            -DOUT=${suites} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DBINARY_DIR=${CMAKE_BINARY_DIR}
            -DSEPARATE=${separate} -DSERIAL=${serial}
            -P ${CMAKE_SOURCE_DIR}/cmake/TslListSuites.cmake
    BYPRODUCTS ${suites}
    VERBATIM)
  # Until the binary is built, a test stands in for its suites and fails.
  set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${exe}_include.cmake)
  file(WRITE ${include_file}
    "if(EXISTS \"${suites}\")\n"
    "  include(\"${suites}\")\n"
    "else()\n"
    "  add_test(${exe}_NOT_BUILT ${exe}_NOT_BUILT)\n"
    "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# tsl_fuzzer(name SOURCES ... DEPENDS ... [CORPUS dirs] [DICT file])
# name is <area>_<what>_fuzzer, its source fuzz/<name>.cpp. Every target's seeds are in fuzz/corpus/<name>; CORPUS names further folders of the tree
# (test data) to replay. All of them must exist: a corpus that is not there is a configure
# error, not a replay over nothing.
# libfuzzer: a -fsanitize=fuzzer program. replay: the same entry point linked with
# fuzz/replay_main.cpp, run by CTest as fuzz.<name> over those folders. off: nothing.
function(tsl_fuzzer name)
  cmake_parse_arguments(ARG "" "DICT" "SOURCES;DEPENDS;CORPUS" ${ARGN})
  if(TSL_FUZZ STREQUAL "off")
    return()
  endif()
  # One name for all three: the target, its source file fuzz/<name>.cpp and its corpus folder.
  if(NOT name MATCHES "_fuzzer$")
    message(FATAL_ERROR "fuzz target ${name}: the name must end in _fuzzer")
  endif()
  list(GET ARG_SOURCES 0 main_source)
  get_filename_component(main_stem ${main_source} NAME_WE)
  if(NOT main_stem STREQUAL name)
    message(FATAL_ERROR "fuzz target ${name}: its first source must be ${name}.cpp")
  endif()
  set(dirs ${CMAKE_SOURCE_DIR}/fuzz/corpus/${name})
  foreach(dir IN LISTS ARG_CORPUS)
    list(APPEND dirs ${CMAKE_SOURCE_DIR}/${dir})
  endforeach()
  foreach(dir IN LISTS dirs)
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "fuzz target ${name}: corpus folder ${dir} does not exist")
    endif()
  endforeach()
  add_executable(${name} ${ARG_SOURCES})
  _tsl_common(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPENDS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz
                                           BUILD_RPATH "${TSL_BIN_DIR}")
  if(TSL_FUZZ STREQUAL "libfuzzer")
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    return()
  endif()
  target_link_libraries(${name} PRIVATE tsl_fuzz_replay_main)
  add_test(NAME fuzz.${name} COMMAND ${name} ${dirs})
  set_tests_properties(fuzz.${name} PROPERTIES LABELS "fuzz")
  add_dependencies(tsl_fuzz_replay ${name})
endfunction()

# Embeds a file as a byte array: tsl_embed_file(target SYMBOL name FILE path).
# Resource tables and built-in data use it instead of generated sources in the tree.
function(tsl_embed_file target)
  cmake_parse_arguments(ARG "" "SYMBOL;FILE" "" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/embed_${ARG_SYMBOL}.cpp)
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DIN=${ARG_FILE} -DOUT=${out} -DSYMBOL=${ARG_SYMBOL}
            -P ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    DEPENDS ${ARG_FILE} ${CMAKE_SOURCE_DIR}/cmake/EmbedFile.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Builds a module's resource table from files:
#   tsl_resources(target SYMBOL name ENTRIES type name file [type name file ...])
# A type or name of digits is an id (16 is RT_VERSION, 5 RT_DIALOG, 10 RT_RCDATA), anything
# else a name ("PNG"). The module registers the table in DllMain:
#   extern const win::ResourceEntry name[]; extern const size_t name_count;
#   win::RegisterResources(module, name, name_count);
function(tsl_resources target)
  cmake_parse_arguments(ARG "" "SYMBOL" "ENTRIES" ${ARGN})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/resources_${ARG_SYMBOL}.cpp)
  set(entries "")
  set(files "")
  set(i 0)
  list(LENGTH ARG_ENTRIES count)
  while(i LESS count)
    math(EXPR f "${i} + 2")
    list(GET ARG_ENTRIES ${i} type)
    math(EXPR n "${i} + 1")
    list(GET ARG_ENTRIES ${n} name)
    list(GET ARG_ENTRIES ${f} file)
    get_filename_component(file ${file} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND files ${file})
    string(APPEND entries "${type}|${name}|${file}|")
    math(EXPR i "${i} + 3")
  endwhile()
  string(REGEX REPLACE "\\|$" "" entries "${entries}")
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -DENTRIES=${entries} -DOUT=${out} -DSYMBOL=${ARG_SYMBOL}
            -P ${CMAKE_SOURCE_DIR}/cmake/Resources.cmake
    DEPENDS ${files} ${CMAKE_SOURCE_DIR}/cmake/Resources.cmake
    VERBATIM)
  target_sources(${target} PRIVATE ${out})
endfunction()
