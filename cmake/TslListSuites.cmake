# Run after a test binary is linked (cmake -P): lists its GoogleTest suites and writes the CTest
# file that registers one test per suite, <library>.<Suite>, running that suite's cases in one
# process. A process per case spent most of the suite's time starting sanitizer runtimes; the
# cases of a suite share one start and their suite set-up. Suites named in SEPARATE (joined by
# |) need a fresh process per case: each case is a test of its own, <library>.<Suite>.<Case>.
# Suites named in SERIAL run alone (RUN_SERIAL): no other test competes with them for the
# machine while their time bounds run.
# Inputs: EXE, LIBRARY, KIND, OUT, SOURCE_DIR, BINARY_DIR, SEPARATE, SERIAL.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND ${EXE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}): ${errors}")
endif()
string(REPLACE "|" ";" separate "${SEPARATE}")
string(REPLACE "|" ";" serial "${SERIAL}")
# TSL_HEADLESS: windows stay in the model even where a display is at hand.
set(environment_text
  "TSL_TEST_DATA=${SOURCE_DIR}/tests/data;TSL_SOURCE_DIR=${SOURCE_DIR};TSL_BINARY_DIR=${BINARY_DIR};TSL_HEADLESS=1")

set(text "# Made by cmake/TslListSuites.cmake from ${EXE}\n")
set(count 0)
macro(add_one name filter)
  string(APPEND text
    "add_test(\"${name}\" \"${EXE}\" \"--gtest_filter=${filter}\")\n"
    "set_tests_properties(\"${name}\" PROPERTIES LABELS \"${LIBRARY};${KIND}\"\n"
    "  ENVIRONMENT \"${environment_text}\")\n")
  if(suite IN_LIST serial)
    string(APPEND text "set_tests_properties(\"${name}\" PROPERTIES RUN_SERIAL TRUE)\n")
    list(APPEND found_serial ${suite})
  endif()
  math(EXPR count "${count} + 1")
endmacro()

set(suite "")
set(suite_alone FALSE)
set(found_separate "")
set(found_serial "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...");
  # case lines are indented ("  Case" or "  Case/0  # GetParam() = ...").
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
    if(suite IN_LIST separate)
      set(suite_alone TRUE)
      list(APPEND found_separate ${suite})
    else()
      set(suite_alone FALSE)
      add_one("${LIBRARY}.${suite}" "${suite}.*")
    endif()
  elseif(suite_alone AND line MATCHES "^  ([A-Za-z0-9_/]+)")
    add_one("${LIBRARY}.${suite}.${CMAKE_MATCH_1}" "${suite}.${CMAKE_MATCH_1}")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test")
endif()
foreach(wanted IN LISTS serial)
  if(NOT wanted IN_LIST found_serial)
    message(FATAL_ERROR "${EXE} has no suite ${wanted} to run alone")
  endif()
endforeach()
foreach(wanted IN LISTS separate)
  if(NOT wanted IN_LIST found_separate)
    message(FATAL_ERROR "${EXE} has no suite ${wanted} to run case by case")
  endif()
endforeach()
file(WRITE ${OUT} "${text}")
