# Helpers shared by every module's CMakeLists.

# Warnings are errors on our own code.
function(tavro_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# tavro_add_tests(NAME name LIBS lib... [SOURCES extra...])
# Builds every tests/*.cpp of the calling module into one GoogleTest program
# with the shared test helpers (testsupport/) and registers its cases with
# CTest.
function(tavro_add_tests)
  cmake_parse_arguments(T "" "NAME" "LIBS;SOURCES" ${ARGN})
  file(GLOB _srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${T_NAME} ${_srcs} ${T_SOURCES})
  tavro_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} tavro_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE TAVRO_TEST_BINARY_DIR="${CMAKE_CURRENT_BINARY_DIR}"
                                                TAVRO_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests")
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 120 PROPERTIES TIMEOUT 600)
endfunction()
