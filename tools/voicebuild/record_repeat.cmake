# Test script: the recording stages, run twice without the cache on a small
# corpus, must give the same bytes, and leave their --work folder as it
# was. Variables: TOOL, VOICE, VOX, LEXICON, LEXICON_SOURCES, WORDS, SPEAKER,
# SPEAKER_VOICE, SCRATCH.
find_program(_speaker_program ${SPEAKER} NO_CACHE)
if(NOT _speaker_program)
  message(FATAL_ERROR "missing program ${SPEAKER} (scripts/setup installs it)")
endif()
file(REMOVE_RECURSE ${SCRATCH})
set(_outputs brena_diphones.cpp brena_duration.cpp brena_voxlex.cpp vox_en_us_brena corpus.txt)
# The runs work in a --work folder that was there before, holding a file:
# each keeps the folder as it was.
file(WRITE ${SCRATCH}/work/keep.txt "there before\n")
foreach(_run a b)
  execute_process(
    COMMAND ${TOOL} record --voice ${VOICE} --vox ${VOX} --lexicon ${LEXICON} --lexicon-sources "${LEXICON_SOURCES}"
            --words ${WORDS} --speaker ${SPEAKER} --speaker-voice ${SPEAKER_VOICE} --out ${SCRATCH}/${_run}
            --work ${SCRATCH}/work --jobs 2 --pool 300 --segments 1500 --no-cache
    RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "run ${_run} of the recording stages failed (${_rc})")
  endif()
  file(GLOB_RECURSE _left LIST_DIRECTORIES true RELATIVE ${SCRATCH}/work ${SCRATCH}/work/*)
  file(READ ${SCRATCH}/work/keep.txt _kept)
  if(NOT _left STREQUAL "keep.txt" OR NOT _kept STREQUAL "there before\n")
    message(FATAL_ERROR "run ${_run} changed its --work folder, which now holds: ${_left}")
  endif()
endforeach()
foreach(_f ${_outputs})
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${SCRATCH}/a/${_f} ${SCRATCH}/b/${_f} RESULT_VARIABLE _diff)
  if(NOT _diff EQUAL 0)
    message(FATAL_ERROR "${_f} differs between two runs")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
