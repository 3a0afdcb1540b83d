# The cache key's notes of the code: equal where the code is the same,
# different where the outputs could differ.
#   cmake -P cache_key_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../cache_key.cmake)

# RelWithDebInfo's flags with GCC 12.
voicebuild_code_notes(_base GNU 12.2.0 " -O2 -g -DNDEBUG")
list(LENGTH _base _count)
if(NOT _count EQUAL 2)
  message(FATAL_ERROR "expected two notes, got \"${_base}\"")
endif()

# compiler id | version | flags | same entry? | why
set(_cases
    "GNU|12.2.0| -O2 -DNDEBUG|1|Release: the same code without debug information"
    "GNU|12.2.0|-gdwarf-4 -O2 -DNDEBUG -gsplit-dwarf|1|other debug information"
    "GNU|12.2.1| -O2 -g -DNDEBUG|0|another compiler version"
    "Clang|12.2.0| -O2 -g -DNDEBUG|0|another compiler"
    "GNU|12.2.0|-march=native -O2 -g -DNDEBUG|0|the build's own flags"
    "GNU|12.2.0| -g|0|another optimisation")
set(_failures "")
foreach(_case IN LISTS _cases)
  string(REPLACE "|" ";" _fields "${_case}")
  list(GET _fields 0 _id)
  list(GET _fields 1 _version)
  list(GET _fields 2 _flags)
  list(GET _fields 3 _same)
  list(GET _fields 4 _why)
  voicebuild_code_notes(_notes ${_id} ${_version} "${_flags}")
  if(_same AND NOT _notes STREQUAL _base)
    string(APPEND _failures "${_why}: \"${_notes}\" is not \"${_base}\"\n")
  elseif(NOT _same AND _notes STREQUAL _base)
    string(APPEND _failures "${_why}: the notes do not change (\"${_notes}\")\n")
  endif()
endforeach()
if(_failures)
  message(FATAL_ERROR "${_failures}")
endif()
