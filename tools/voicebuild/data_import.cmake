# The voice's data in a sanitizer build: the generated sources and the unit
# database are copied from a release build's voice data folder instead of
# being trained and recorded again (a data-determinism matter that the
# release build's repeatability tests cover); the language lexicon is packed
# with this build's own key (CMakeLists.txt). Leaves the same global
# properties and target (brena_voice_data) as the data build does.
set(TAVRO_VOICE_DATA_FROM ${PROJECT_SOURCE_DIR}/build/voicedata
    CACHE PATH "Voice data folder of the release build that a sanitizer build takes the voice's data from")

set(_imported_names brena_combilex.cpp brena_combilex_lts.cpp brena_diphones.cpp brena_duration.cpp
                    brena_voxlex.cpp vox_en_us_brena)
set(_imported)
foreach(_name ${_imported_names})
  list(APPEND _imported ${_data_dir}/${_name})
endforeach()
# Runs every build; files that did not change keep their times, so nothing
# is compiled again.
add_custom_target(
  brena_voice_import
  COMMAND ${CMAKE_COMMAND} -DFROM=${TAVRO_VOICE_DATA_FROM} -DTO=${_data_dir} "-DNAMES=${_imported_names}" -P
          ${CMAKE_CURRENT_SOURCE_DIR}/data_import_copy.cmake
  BYPRODUCTS ${_imported}
  COMMENT "Voice data: taken from the release build (${TAVRO_VOICE_DATA_FROM})"
  VERBATIM)

add_custom_target(brena_voice_data ALL DEPENDS ${_lang_lexicon})
add_dependencies(brena_voice_data brena_voice_import)
list(FILTER _imported INCLUDE REGEX "\\.cpp$")
set_property(GLOBAL PROPERTY TAVRO_VOICE_DATA_SOURCES ${_imported})
set_property(GLOBAL PROPERTY TAVRO_VOICE_UNIT_DATABASE ${_data_dir}/vox_en_us_brena)
