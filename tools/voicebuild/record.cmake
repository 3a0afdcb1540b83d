# The voice build, recording stages (recordings, units, diphone table, unit database,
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
