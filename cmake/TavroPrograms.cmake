# The list of the build's programs (programs.txt: "NAME PROGRAM" a line):
# every executable it makes, the commands it ships, its developer commands,
# the writers and generators it runs and the screenshot programs, but not
# the benchmarks and what only tests run (tavro_test_helper). The program
# table test (tools/programs) reads it, so a new program lands in its table.
# Included last, once every target is defined (after TavroLayers, whose
# target walk it uses).

set(_programs)
foreach(_target IN LISTS _all_targets)
  get_target_property(_type ${_target} TYPE)
  if(NOT _type STREQUAL "EXECUTABLE")
    continue()
  endif()
  get_target_property(_helper ${_target} TAVRO_TEST_HELPER)
  get_target_property(_aside ${_target} EXCLUDE_FROM_ALL)
  get_target_property(_dir ${_target} SOURCE_DIR)
  if(_helper OR _aside OR _dir MATCHES "^${PROJECT_SOURCE_DIR}/bench(/|$)")
    continue()
  endif()
  list(APPEND _programs ${_target})
endforeach()
list(SORT _programs)
set(_lines)
foreach(_program IN LISTS _programs)
  list(APPEND _lines "${_program} $<TARGET_FILE:${_program}>")
endforeach()
list(JOIN _lines "\n" _lines)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/programs.txt CONTENT "${_lines}\n")

# The list of the build's Python writers (python-writers.txt: "NAME
# INTERPRETER SCRIPT" a line), which the modules that run them name in the
# global property TAVRO_PYTHON_WRITERS; the program table test runs them
# through the writers' rows too.
get_property(_python_writers GLOBAL PROPERTY TAVRO_PYTHON_WRITERS)
list(SORT _python_writers)
list(JOIN _python_writers "\n" _python_writers)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/python-writers.txt CONTENT "${_python_writers}\n")

# The table test runs every program, and some on the build's voice and
# registry, its key and the installer plug-in.
if(TARGET program_tests)
  add_dependencies(program_tests ${_programs})
  foreach(_needed tavro_build_registry tavro_voice_key procaid)
    if(TARGET ${_needed})
      add_dependencies(program_tests ${_needed})
    endif()
  endforeach()
  get_property(_voice_key GLOBAL PROPERTY TAVRO_VOICE_PRIVATE_KEY_FILE)
  target_compile_definitions(program_tests PRIVATE TAVRO_VOICE_PRIVATE_KEY_FILE="${_voice_key}"
                                                   TAVRO_PROCAID="$<TARGET_FILE:procaid>")
endif()
