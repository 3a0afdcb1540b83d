# The layer check's input (cmake/check_layers.py, the test layer_check):
# every target of the build with its type, folder and link libraries, and
# the files of the installed targets. Included last, once every target is
# defined.

# Every target defined in dir and the folders below it.
function(_tavro_all_targets dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_subdir IN LISTS _subdirs)
    _tavro_all_targets(${_subdir} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# One line per target: name, type, source folder, LINK_LIBRARIES and
# INTERFACE_LINK_LIBRARIES (each list joined with "|"), tab-separated.
_tavro_all_targets(${PROJECT_SOURCE_DIR} _all_targets)
set(_lines)
foreach(_target IN LISTS _all_targets)
  get_target_property(_type ${_target} TYPE)
  get_target_property(_dir ${_target} SOURCE_DIR)
  set(_link)
  if(NOT _type STREQUAL "INTERFACE_LIBRARY" AND NOT _type STREQUAL "UTILITY")
    get_target_property(_link ${_target} LINK_LIBRARIES)
  endif()
  get_target_property(_interface ${_target} INTERFACE_LINK_LIBRARIES)
  foreach(_var _link _interface)
    if(NOT ${_var})
      set(${_var} "")
    endif()
    list(JOIN ${_var} "|" ${_var})
  endforeach()
  list(APPEND _lines "${_target}\t${_type}\t${_dir}\t${_link}\t${_interface}")
endforeach()
list(JOIN _lines "\n" _lines)
file(WRITE ${CMAKE_BINARY_DIR}/layers/targets.txt "${_lines}\n")

# The installed targets (cmake/TavroInstall.cmake) and their files.
get_property(_shipped GLOBAL PROPERTY TAVRO_SHIPPED_TARGETS)
set(_lines)
foreach(_target IN LISTS _shipped)
  list(APPEND _lines "${_target}\t$<TARGET_FILE:${_target}>")
endforeach()
list(JOIN _lines "\n" _lines)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/layers/shipped.txt CONTENT "${_lines}\n")

find_program(TAVRO_READELF readelf REQUIRED)
# A build of the unit tests alone leaves the commands out (tools/speak).
set(_partial)
if(TAVRO_UNIT_TESTS_ONLY AND NOT TAVRO_SANITIZE)
  set(_partial --partial)
endif()
add_test(NAME layer_check
         COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/check_layers.py --source ${PROJECT_SOURCE_DIR}
                 --build ${CMAKE_BINARY_DIR} --readelf ${TAVRO_READELF} --ninja ${CMAKE_MAKE_PROGRAM} ${_partial})
