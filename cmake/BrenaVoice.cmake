# brena_voice_library(<target> DATA <sources...> [OUTPUT_DIRECTORY <dir>])
# The voice library voice_en_us_brena: the voice's code (object libraries
# brena_voice_code and brena_syllables, compiled once) with the given data
# sources and its own copy of the core, every symbol hidden but the three
# exports the version script names. The engine loads it with its symbols kept local, so neither
# copy of the core binds to the other.
function(brena_voice_library target)
  cmake_parse_arguments(V "" "OUTPUT_DIRECTORY" "DATA" ${ARGN})
  set(_voice_dir ${PROJECT_SOURCE_DIR}/voices/en_us_brena)
  set(_exports ${_voice_dir}/voice_en_us_brena.map)
  add_library(${target} SHARED $<TARGET_OBJECTS:brena_voice_code> $<TARGET_OBJECTS:brena_syllables> ${V_DATA})
  target_include_directories(${target} PRIVATE ${_voice_dir}/include)
  target_link_libraries(${target} PRIVATE tavro_core)
  tavro_warnings(${target})
  target_link_options(${target} PRIVATE -Wl,--version-script=${_exports})
  # Its tables still hold pointers: their relocations packed take less of
  # the file and of memory (GNU ld; lld 14, which links the sanitizer
  # build, has no such option).
  if(NOT TAVRO_LINKER_LLD)
    target_link_options(${target} PRIVATE -Wl,-z,pack-relative-relocs)
  endif()
  if(NOT TAVRO_SANITIZE)
    # Every symbol resolved at link time (sanitizer runtimes come from the program).
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${_exports} PREFIX "lib" OUTPUT_NAME voice_en_us_brena)
  if(V_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${V_OUTPUT_DIRECTORY})
  endif()
endfunction()
