# Run after a test binary is linked (cmake -P): lists its GoogleTest suites and writes the CTest
# file that registers one test per suite, <library>.<Suite>, running that suite's cases in one
# process. A process per case spent most of the suite's time starting sanitizer runtimes; the
# cases of a suite share one start and their suite set-up.
# Inputs: EXE, LIBRARY, KIND, OUT, TEST_ENV (a ;-free string of NAME=VALUE pairs joined by |).
execute_process(COMMAND ${EXE} --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${status}): ${errors}")
endif()
string(REPLACE "|" ";" environment "${TEST_ENV}")
set(text "# Made by cmake/TslListSuites.cmake from ${EXE}\n")
set(count 0)
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suite lines start in the first column ("Suite." or "Prefix/Suite/0.  # TypeParam = ...");
  # case lines are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.")
    set(suite ${CMAKE_MATCH_1})
    set(name "${LIBRARY}.${suite}")
    string(APPEND text
      "add_test(\"${name}\" \"${EXE}\" \"--gtest_filter=${suite}.*\")\n"
      "set_tests_properties(\"${name}\" PROPERTIES LABELS \"${LIBRARY};${KIND}\"\n"
      "  ENVIRONMENT \"")
    set(first TRUE)
    foreach(pair IN LISTS environment)
      if(NOT first)
        string(APPEND text ";")
      endif()
      string(APPEND text "${pair}")
      set(first FALSE)
    endforeach()
    string(APPEND text "\")\n")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
if(count EQUAL 0)
  message(FATAL_ERROR "${EXE} lists no test suite")
endif()
file(WRITE ${OUT} "${text}")
