# Helpers shared by every module's CMakeLists.

# Warnings are errors on our own code.
function(tavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# The tests' own code is compiled for a quick build: in an optimised build
# it gets -O1 and no debug information, which halves its compile time; the
# code under test keeps the build's flags. It is position-independent as
# Qt's code must be, so every test program can share one precompiled header.
function(tavro_test_code_options target)
  target_compile_options(${target} PRIVATE $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:-O1 -g0> -fPIC)
  # The coverage hooks guide the fuzzers through the code under test; the
  # tests' own code needs none (the sanitizers stay).
  if(TAVRO_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize=fuzzer-no-link)
  endif()
endfunction()

# Under the sanitizers the build is unoptimised, and the synthesis loops the
# tests run most go tens of times slower;
# the libraries holding them are built with -O1 there (every check stays).
function(tavro_optimize_under_sanitizers)
  if(TAVRO_SANITIZE)
    foreach(_target IN LISTS ARGN)
      target_compile_options(${_target} PRIVATE -O1)
    endforeach()
  endif()
endfunction()

# The precompiled headers the test programs share under clang (clang only
# takes one built with the same language and code flags: test code is
# built position-independent everywhere, as Qt's code must be): one of
# GoogleTest and the standard headers the tests use, one with Qt and
# Boost.Signals2 too. Most of a test file's compile time is parsing them.
set(_tavro_test_headers <gtest/gtest.h> <gmock/gmock.h> <algorithm> <chrono> <cstdint> <filesystem> <functional>
                        <map> <memory> <set> <sstream> <string> <thread> <vector>)
function(tavro_test_precompiled_headers)
  if(NOT TAVRO_UNIT_TESTS OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(_main ${CMAKE_CURRENT_BINARY_DIR}/tavro_test_headers_main.cpp)
  file(WRITE ${_main} "int main() { return 0; }\n")
  find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
  find_package(Boost REQUIRED)
  foreach(_kind plain qt)
    set(_owner tavro_test_headers_${_kind})
    add_executable(${_owner} EXCLUDE_FROM_ALL ${_main})
    tavro_warnings(${_owner})
    tavro_test_code_options(${_owner})
    target_link_libraries(${_owner} PRIVATE GTest::gtest GTest::gmock)
    set(_headers ${_tavro_test_headers})
    if(_kind STREQUAL "qt")
      target_link_libraries(${_owner} PRIVATE Qt6::Widgets Boost::headers)
      list(APPEND _headers <QtWidgets> <boost/signals2.hpp>)
    endif()
    target_precompile_headers(${_owner} PRIVATE ${_headers})
  endforeach()
endfunction()

# Under clang the libraries of windows and pages share a precompiled header
# of Qt Widgets, Boost.Signals2 and the standard headers, as their tests do,
# and the manager's libraries below them (CORE) one of Qt Core and
# Boost.Signals2: most of their compile time is parsing those.
# tavro_qt_precompiled_header([CORE] <target>...)
function(tavro_qt_precompiled_header)
  cmake_parse_arguments(P "CORE" "" "" ${ARGN})
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  set(_owner tavro_qt_headers)
  set(_qt Widgets)
  if(P_CORE)
    set(_owner tavro_qt_core_headers)
    set(_qt Core)
  endif()
  if(NOT TARGET ${_owner})
    set(_source ${CMAKE_BINARY_DIR}/${_owner}.cpp)
    file(WRITE ${_source} "// The owner of a precompiled header the Qt libraries share.\n")
    find_package(Qt6 REQUIRED COMPONENTS Core Gui Widgets)
    find_package(Boost REQUIRED)
    add_library(${_owner} STATIC EXCLUDE_FROM_ALL ${_source})
    tavro_warnings(${_owner})
    target_link_libraries(${_owner} PRIVATE Qt6::${_qt} Boost::headers)
    target_precompile_headers(${_owner} PRIVATE <Qt${_qt}> <boost/signals2.hpp> <algorithm> <functional> <map>
                              <memory> <string> <vector>)
  endif()
  foreach(_target IN LISTS P_UNPARSED_ARGUMENTS)
    target_precompile_headers(${_target} REUSE_FROM ${_owner})
  endforeach()
endfunction()

# tavro_add_tests(NAME name LIBS lib... [SOURCES extra...] [QT] [THREAD_SUITES suite...]
#                 [WAITING_SUITES suite...])
# Builds every tests/*.cpp of the calling module into one GoogleTest program
# with the shared test helpers (testsupport/) and registers its cases with
# CTest; nothing when TAVRO_UNIT_TESTS is off. QT: the tests use Qt, and
# share the precompiled header that holds it. THREAD_SUITES: the suites
# whose cases run code on more than one thread, which the ThreadSanitizer
# build runs (label "threads"; target tavro_thread_tests builds their
# programs). WAITING_SUITES: the suites that spend most of their time
# waiting on other processes, displays or timers, not working (label
# "waiting"): a test run takes them in a pass of their own, more at once
# than there are cores.
function(tavro_add_tests)
  cmake_parse_arguments(T "QT" "NAME" "LIBS;SOURCES;THREAD_SUITES;WAITING_SUITES" ${ARGN})
  if(NOT TAVRO_UNIT_TESTS)
    return()
  endif()
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${T_NAME} ${_srcs} ${T_SOURCES})
  tavro_warnings(${T_NAME})
  tavro_test_code_options(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tavro_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE TAVRO_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
                                                TAVRO_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  if(NOT T_QT)
    tavro_fixed_address(${T_NAME})
  endif()
  if(TARGET tavro_test_headers_plain)
    if(T_QT)
      target_precompile_headers(${T_NAME} REUSE_FROM tavro_test_headers_qt)
    else()
      target_precompile_headers(${T_NAME} REUSE_FROM tavro_test_headers_plain)
    endif()
  endif()
  # Qt programs under test draw nowhere.
  tavro_test_suites(${T_NAME} TIMEOUT 600 ENVIRONMENT QT_QPA_PLATFORM=offscreen THREAD_SUITES ${T_THREAD_SUITES}
                    WAITING_SUITES ${T_WAITING_SUITES})
endfunction()

# tavro_fixed_address(<target>...)
# Under ASan, links the programs at a fixed address. A position-independent
# program there has a relocation for each of its many instrumented globals,
# and writing them in on every start (a page fault for each page) costs
# more than the rest of a short run: the tests start these programs
# thousands of times. Programs that draw with Qt stay position-independent:
# linked at a fixed address, they are left a block by Mesa's EGL (which
# Qt's Wayland platform loads) that the leak checker reports.
function(tavro_fixed_address)
  if(TAVRO_SANITIZE AND NOT TAVRO_TSAN)
    foreach(_target IN LISTS ARGN)
      target_link_options(${_target} PRIVATE -no-pie)
    endforeach()
  endif()
endfunction()

# tavro_test_helper(<target>...)
# Marks programs that only tests and fuzzing run (test programs, fuzz
# targets, the children tests start): they stay out of the build's list of
# its programs (programs.txt, cmake/TavroPrograms.cmake), whose every entry
# the program table test holds to the rules of a command.
function(tavro_test_helper)
  foreach(_target IN LISTS ARGN)
    set_property(TARGET ${_target} PROPERTY TAVRO_TEST_HELPER TRUE)
  endforeach()
endfunction()

# tavro_test_suites(<target> TIMEOUT <s> [ENVIRONMENT <var=value>...] [THREAD_SUITES <suite>...]
#                   [WAITING_SUITES <suite>...])
# Registers a GoogleTest program with CTest, one test per suite, or per
# eight of a longer suite's cases (the cases of a test run in one process,
# as a suite's fixtures expect), listed after each link. The THREAD_SUITES
# are labelled "threads", and tavro_thread_tests builds the program; the
# WAITING_SUITES "waiting" (tavro_add_tests says what they are). The
# time-out is the optimised build's: the sanitizer builds stretch it by
# TAVRO_SANITIZER_SLOWDOWN, as the tests stretch their own limits, so that a
# hang fails with the test's own message first.
function(tavro_test_suites target)
  cmake_parse_arguments(S "" "TIMEOUT" "ENVIRONMENT;THREAD_SUITES;WAITING_SUITES" ${ARGN})
  math(EXPR S_TIMEOUT "${S_TIMEOUT} * ${TAVRO_SANITIZER_SLOWDOWN}")
  tavro_test_helper(${target})
  set(_base ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites)
  if(S_THREAD_SUITES)
    add_dependencies(tavro_thread_tests ${target})
  endif()
  # Suite names hold no comma; a list would not survive the command line.
  string(REPLACE ";" "," _thread_suites "${S_THREAD_SUITES}")
  string(REPLACE ";" "," _waiting_suites "${S_WAITING_SUITES}")
  add_custom_command(
    TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DOUT=${_base}.cmake -DTIMEOUT=${S_TIMEOUT}
            "-DENVIRONMENT=${S_ENVIRONMENT}" -DTHREAD_SUITES=${_thread_suites} -DWAITING_SUITES=${_waiting_suites}
            -P ${PROJECT_SOURCE_DIR}/cmake/test_suites.cmake
    BYPRODUCTS ${_base}.cmake
    VERBATIM)
  file(WRITE ${_base}_include.cmake
       "if(EXISTS [==[${_base}.cmake]==])\n"
       "  include([==[${_base}.cmake]==])\n"
       "else()\n"
       "  add_test([=[${target}_NOT_BUILT]=] [=[${target}_NOT_BUILT]=])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_base}_include.cmake)
endfunction()

# tavro_add_fuzzer(<name> SOURCES <src...> [LIBS <lib...>] [CORPUS <dir>]
#                  [SEED_SOURCES <src...> [SEED_LIBS <lib...>]])
# A libFuzzer target for a reader of outside input. It exists only in the
# fuzz build (-DTAVRO_FUZZ=ON with clang), where the whole tree is compiled
# with ASan, UBSan and libFuzzer's coverage hooks. CORPUS, by default
# fuzz/corpus/<name> beside the calling CMakeLists, holds the committed seed
# inputs. SEED_SOURCES make a program (<name>_seeds) that writes further
# seeds with the project's own writers (binary seeds are never committed by
# hand) into the folder it is given as its one argument; the build runs it.
# scripts/fuzz (`make fuzz`) runs every target from a copy of both.
function(tavro_add_fuzzer name)
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS;SEED_SOURCES;SEED_LIBS" ${ARGN})
  if(NOT TAVRO_FUZZ)
    return()
  endif()
  if(NOT F_SOURCES)
    message(FATAL_ERROR "tavro_add_fuzzer(${name}): SOURCES is required")
  endif()
  if(NOT F_CORPUS)
    set(F_CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/corpus/${name})
  endif()
  get_filename_component(F_CORPUS ${F_CORPUS} ABSOLUTE)
  if(NOT IS_DIRECTORY ${F_CORPUS})
    message(FATAL_ERROR "tavro_add_fuzzer(${name}): no seed corpus at ${F_CORPUS}")
  endif()
  add_executable(${name} ${F_SOURCES})
  tavro_test_helper(${name})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  tavro_warnings(${name})
  add_dependencies(tavro_fuzzers ${name})
  set(_seeds "")
  if(F_SEED_SOURCES)
    set(_seeds ${CMAKE_CURRENT_BINARY_DIR}/fuzz/seeds/${name})
    add_executable(${name}_seeds ${F_SEED_SOURCES})
    tavro_test_helper(${name}_seeds)
    target_link_libraries(${name}_seeds PRIVATE ${F_SEED_LIBS})
    tavro_warnings(${name}_seeds)
    add_custom_command(
      OUTPUT ${_seeds}.stamp
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${_seeds}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${_seeds}
      COMMAND ${name}_seeds ${_seeds}
      COMMAND ${CMAKE_COMMAND} -E touch ${_seeds}.stamp
      DEPENDS ${name}_seeds
      COMMENT "Writing the generated fuzz seeds of ${name}"
      VERBATIM)
    add_custom_target(${name}_seed_files DEPENDS ${_seeds}.stamp)
    add_dependencies(${name} ${name}_seed_files)
  endif()
  set_property(GLOBAL APPEND PROPERTY TAVRO_FUZZERS "${name} $<TARGET_FILE:${name}> ${F_CORPUS} ${_seeds}")
endfunction()

# tavro_add_screenshots(<name> PROGRAM <target> SIZES <file>)
# A program that draws a module's windows into PNG files in the folder it is
# given as its one argument (`make screenshots` runs it under xvfb-run into
# build/screenshots/<name>). SIZES lists every file it must write, one
# "FILE WIDTH HEIGHT" line each; scripts/screenshots checks each picture has
# its size and is not of one colour.
function(tavro_add_screenshots name)
  cmake_parse_arguments(S "" "PROGRAM;SIZES" "" ${ARGN})
  if(NOT S_PROGRAM OR NOT S_SIZES)
    message(FATAL_ERROR "tavro_add_screenshots(${name}): PROGRAM and SIZES are required")
  endif()
  add_dependencies(tavro_screenshots ${S_PROGRAM})
  set_property(GLOBAL APPEND PROPERTY TAVRO_SCREENSHOTS "${name} $<TARGET_FILE:${S_PROGRAM}> ${S_SIZES}")
endfunction()
