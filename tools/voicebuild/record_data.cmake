# The voice build, recording stages, as build steps (included at the end of
# CMakeLists.txt, after the lexicon stages):
#   1. the front-end voice: the voice's code with the lexicon sources and a
#      placeholder diphone table and duration model (tavro-voicebuild
#      placeholder-data), registered with a one-unit database that has the
#      language lexicon beside it, as the SDK's loader wants;
#   2. tavro-voicebuild record: corpus, recordings, units, diphone table,
#      unit database and duration model (cached by content hash like the
#      lexicon stages).
# The voice's folder (voices/en_us_brena) builds the shipped voice from what
# this leaves in the global properties TAVRO_VOICE_DATA_SOURCES (every
# generated data source of the voice), TAVRO_VOICE_UNIT_DATABASE and
# TAVRO_VOICE_LANG_LEXICON; target brena_voice_data makes them all.
set(_record_dir ${CMAKE_CURRENT_BINARY_DIR}/record)
file(MAKE_DIRECTORY ${_record_dir})
get_property(_lexicon_sources GLOBAL PROPERTY TAVRO_VOICE_LEXICON_SOURCES)
foreach(_needed ${TAVRO_SPEAKER_VOICE} ${TAVRO_WORD_LIST})
  if(NOT EXISTS ${_needed})
    message(FATAL_ERROR "${_needed} is missing: run scripts/setup")
  endif()
endforeach()

# 1. The front-end voice.
set(_label_identifier 1279413068) # "LBEL"; never the shipped voice's
set(_placeholder ${_record_dir}/brena_placeholder_data.cpp)
set(_label_vox ${_record_dir}/label.vox)
get_filename_component(_lang_name ${_lang_lexicon} NAME)
set(_label_lang ${_record_dir}/${_lang_name})
add_custom_command(
  OUTPUT ${_placeholder}
  COMMAND tavro-voicebuild placeholder-data --identifier ${_label_identifier} --out ${_placeholder}
  DEPENDS tavro-voicebuild
  COMMENT "Voice build: placeholder tables of the front-end voice"
  VERBATIM)
add_custom_command(
  OUTPUT ${_label_vox}
  COMMAND tavro-voicebuild placeholder-vox --identifier ${_label_identifier} --rate 22050 --out ${_label_vox}
  DEPENDS tavro-voicebuild
  COMMENT "Voice build: unit database of the front-end voice"
  VERBATIM)
add_custom_command(
  OUTPUT ${_label_lang}
  COMMAND ${CMAKE_COMMAND} -E copy ${_lang_lexicon} ${_label_lang}
  DEPENDS ${_lang_lexicon}
  COMMENT "Voice build: the language lexicon beside the front-end voice's database"
  VERBATIM)
brena_voice_library(brena_label_voice DATA ${_lexicon_sources} ${_placeholder}
                    OUTPUT_DIRECTORY ${_record_dir})
add_custom_target(brena_label_files DEPENDS ${_label_vox} ${_label_lang})
# Targets that share generated files are ordered, so that no step runs twice
# at once.
add_dependencies(brena_label_voice brena_lexicon_data brena_label_files)
add_dependencies(brena_label_files brena_lexicon_data)

# 2. The recordings and everything made from them.
file(GLOB_RECURSE _record_identity RELATIVE ${PROJECT_SOURCE_DIR} CONFIGURE_DEPENDS
     ${CMAKE_CURRENT_SOURCE_DIR}/src/record_* ${PROJECT_SOURCE_DIR}/tools/voiceio/src/*
     ${PROJECT_SOURCE_DIR}/tools/voiceio/include/* ${PROJECT_SOURCE_DIR}/voices/en_us_brena/src/*
     ${PROJECT_SOURCE_DIR}/voices/en_us_brena/include/* ${PROJECT_SOURCE_DIR}/tools/voxwriter/src/*
     ${PROJECT_SOURCE_DIR}/tools/voxwriter/include/* ${PROJECT_SOURCE_DIR}/tools/lexwriter/src/*
     ${PROJECT_SOURCE_DIR}/tools/lexwriter/include/* ${PROJECT_SOURCE_DIR}/platform/tools/src/*
     ${PROJECT_SOURCE_DIR}/platform/tools/include/* ${PROJECT_SOURCE_DIR}/engine/core/src/*
     ${PROJECT_SOURCE_DIR}/engine/core/include/* ${PROJECT_SOURCE_DIR}/engine/sdk/src/*
     ${PROJECT_SOURCE_DIR}/engine/sdk/include/* ${PROJECT_SOURCE_DIR}/platform/src/*
     ${PROJECT_SOURCE_DIR}/platform/include/*)
list(SORT _record_identity)
list(TRANSFORM _record_identity PREPEND "source ")
# The same notes of the code as the lexicon stages' key (CMakeLists.txt).
list(APPEND _record_identity ${_code_notes})
list(JOIN _record_identity "\n" _record_identity_text)
set(_record_identity_file ${_record_dir}/record_identity.txt)
file(CONFIGURE OUTPUT ${_record_identity_file} CONTENT "${_record_identity_text}\n")

set(_record_sources ${_data_dir}/brena_diphones.cpp ${_data_dir}/brena_duration.cpp ${_data_dir}/brena_voxlex.cpp)
set(_unit_database ${_data_dir}/vox_en_us_brena)
set(_record_outputs ${_record_sources} ${_unit_database} ${_data_dir}/corpus.txt ${_data_dir}/record_report.txt)
add_custom_command(
  OUTPUT ${_record_outputs}
  COMMAND tavro-voicebuild record --voice $<TARGET_FILE:brena_label_voice> --vox ${_label_vox}
          --lexicon ${_data_dir}/combilex.lex --lexicon-sources "${_lexicon_sources}" --words ${TAVRO_WORD_LIST}
          --speaker ${TAVRO_SPEAKER} --speaker-voice ${TAVRO_SPEAKER_VOICE} --out ${_data_dir}
          --work ${_record_dir}/work --jobs 0 --identity ${_record_identity_file}
          --source-root ${PROJECT_SOURCE_DIR} ${_cache_args}
  DEPENDS tavro-voicebuild brena_label_voice ${_label_vox} ${_label_lang} ${_data_dir}/combilex.lex
          ${_lexicon_sources} ${TAVRO_WORD_LIST} ${TAVRO_SPEAKER_VOICE} ${_record_identity_file}
  COMMENT "Voice build: recordings, units, diphone table, unit database and duration model"
  VERBATIM)
add_custom_target(brena_voice_data ALL DEPENDS ${_record_outputs})
add_dependencies(brena_voice_data brena_label_voice brena_lexicon_data)

set_property(GLOBAL PROPERTY TAVRO_VOICE_DATA_SOURCES ${_lexicon_sources} ${_record_sources})
set_property(GLOBAL PROPERTY TAVRO_VOICE_UNIT_DATABASE ${_unit_database})

# The recording stages give the same bytes when run again (a small corpus;
# its limit only catches a hang).
string(REPLACE ";" "\\;" _lexicon_list "${_lexicon_sources}")
add_test(NAME voicebuild_record_repeatable
         COMMAND ${CMAKE_COMMAND} -DTOOL=$<TARGET_FILE:tavro-voicebuild> -DVOICE=$<TARGET_FILE:brena_label_voice>
                 -DVOX=${_label_vox} -DLEXICON=${_data_dir}/combilex.lex -DLEXICON_SOURCES=${_lexicon_list}
                 -DWORDS=${TAVRO_WORD_LIST} -DSPEAKER=${TAVRO_SPEAKER} -DSPEAKER_VOICE=${TAVRO_SPEAKER_VOICE}
                 -DSCRATCH=${_record_dir}/repeat -P ${CMAKE_CURRENT_SOURCE_DIR}/record_repeat.cmake)
set_tests_properties(voicebuild_record_repeatable PROPERTIES TIMEOUT 1800 COST 500)
