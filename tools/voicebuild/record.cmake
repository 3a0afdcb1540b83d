# The voice build, part 2: recordings, units, the diphone table, the unit
# database and the duration model.
target_link_libraries(tavro_voicebuild PUBLIC tavro_voxwriter)
set(TAVRO_SPEAKER_VOICE ${PROJECT_SOURCE_DIR}/third_party/slt/cmu_us_slt_arctic_hts.htsvoice
    CACHE FILEPATH "The recording speaker's HTS voice file (scripts/setup fetches it)")
if(TARGET voicebuild_tests)
  target_compile_definitions(voicebuild_tests PRIVATE TAVRO_SPEAKER_VOICE="${TAVRO_SPEAKER_VOICE}")
endif()
