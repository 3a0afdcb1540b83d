# Script mode: lists the cases of a GoogleTest program and writes one CTest
# test per suite, running the suite's cases in one process.
# -DPROGRAM=<file> -DOUT=<file> -DTIMEOUT=<s> [-DENVIRONMENT=<a=b;c=d>]
#
# A process per case paid the program's start (the loader's relocations,
# the sanitizers' set-up, the leak check at exit) some 1,700 times in the
# sanitizer build: about a third of its test time.
if(NOT PROGRAM OR NOT OUT OR NOT TIMEOUT)
  message(FATAL_ERROR "test_suites.cmake: PROGRAM, OUT and TIMEOUT are required")
endif()

execute_process(COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen ${PROGRAM} --gtest_list_tests
                OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --gtest_list_tests failed (${status}):\n${errors}")
endif()

string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
set(enabled_cases 0)
set(script "")
macro(close_suite)
  # A suite whose every case is disabled runs nothing; gtest skips
  # DISABLED_ cases of a suite run by its filter.
  if(suite AND enabled_cases GREATER 0)
    list(APPEND suites "${suite}")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
    close_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(enabled_cases 0)
    if(suite MATCHES "^DISABLED_|/DISABLED_")
      set(suite "")
    endif()
  elseif(line MATCHES "^  ([^ ]+)" AND suite)
    if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_")
      math(EXPR enabled_cases "${enabled_cases} + 1")
    endif()
  endif()
endforeach()
close_suite()

if(NOT suites)
  message(FATAL_ERROR "${PROGRAM} lists no test case")
endif()

set(properties TIMEOUT ${TIMEOUT})
if(ENVIRONMENT)
  string(REPLACE ";" "\\;" environment "${ENVIRONMENT}")
  list(APPEND properties ENVIRONMENT "${environment}")
endif()
list(JOIN properties " " properties)
foreach(suite IN LISTS suites)
  string(APPEND script "add_test([=[${suite}]=] [==[${PROGRAM}]==] [==[--gtest_filter=${suite}.*]==])\n")
  string(APPEND script "set_tests_properties([=[${suite}]=] PROPERTIES ${properties})\n")
endforeach()
file(WRITE "${OUT}" "${script}")
