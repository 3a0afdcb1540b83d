# The voice build, part 2 (recordings, units, diphone table, unit database,
# duration model): what its library parts need and the settings of its unit
# tests. The data build itself is in record_data.cmake.
target_link_libraries(tavro_voicebuild PUBLIC tavro_voxwriter)
set(TAVRO_SPEAKER_VOICE ${PROJECT_SOURCE_DIR}/third_party/slt/cmu_us_slt_arctic_hts.htsvoice
    CACHE FILEPATH "The recording speaker's HTS voice file (scripts/setup fetches it)")
set(TAVRO_SPEAKER hts_engine CACHE STRING "The recording speaker's program (Debian package htsengine)")
set(TAVRO_WORD_LIST /usr/share/dict/american-english-small
    CACHE FILEPATH "Common English words for the recording corpus (Debian package wamerican-small)")
if(TARGET voicebuild_tests)
  target_compile_definitions(voicebuild_tests PRIVATE TAVRO_SPEAKER_VOICE="${TAVRO_SPEAKER_VOICE}")
endif()

# brena_voice_library(<target> DATA <sources...> [OUTPUT_DIRECTORY <dir>])
# The voice library built from the voice's code (voices/en_us_brena/src)
# and the given data sources, with the voice's exports only.
function(brena_voice_library target)
  cmake_parse_arguments(V "" "OUTPUT_DIRECTORY" "DATA" ${ARGN})
  set(_voice_dir ${PROJECT_SOURCE_DIR}/voices/en_us_brena)
  file(GLOB _code CONFIGURE_DEPENDS ${_voice_dir}/src/*.cpp)
  add_library(${target} SHARED ${_code} ${V_DATA})
  target_include_directories(${target} PRIVATE ${_voice_dir}/include ${_voice_dir}/src)
  target_link_libraries(${target} PRIVATE tavro_core)
  tavro_warnings(${target})
  file(GLOB _patterns CONFIGURE_DEPENDS ${_voice_dir}/src/*_patterns.txt)
  foreach(_p IN LISTS _patterns)
    get_filename_component(_name ${_p} NAME_WE)
    tavro_regex_generate(${target} PATTERNS ${_p} NAME ${_name})
  endforeach()
  set(_exports ${_voice_dir}/voice_en_us_brena.map)
  target_link_options(${target} PRIVATE -Wl,--version-script=${_exports})
  if(NOT TAVRO_SANITIZE)
    target_link_options(${target} PRIVATE -Wl,-z,defs)
  endif()
  set_target_properties(${target} PROPERTIES LINK_DEPENDS ${_exports} PREFIX "lib" OUTPUT_NAME voice_en_us_brena)
  if(V_OUTPUT_DIRECTORY)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${V_OUTPUT_DIRECTORY})
  endif()
endfunction()
