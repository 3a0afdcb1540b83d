# Builds the lexicon stages again without the cache into a scratch folder and
# requires byte-identical outputs: the build is repeatable, and what the
# build folder holds (possibly taken from the cache) is what the inputs make.
#   cmake -DTOOL=... -DDICT=... -DHOMOGRAPHS=... -DKEY=... -DRULES=... -DDATA=... -DSCRATCH=... -P rebuild_compare.cmake
file(REMOVE_RECURSE ${SCRATCH})
execute_process(COMMAND ${TOOL} lexicon --dict ${DICT} --homographs ${HOMOGRAPHS} --out ${SCRATCH} --no-cache
                RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "the lexicon stages failed (${_rc})")
endif()
execute_process(COMMAND ${TOOL} pack --key ${KEY} --rules ${RULES} --out ${SCRATCH}/lang_en_us.dat RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "packing failed (${_rc})")
endif()
foreach(_f brena_combilex.cpp brena_combilex_lts.cpp combilex.lex voicebuild_report.txt lang_en_us.dat)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${DATA}/${_f} ${SCRATCH}/${_f} RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${_f} differs between the build folder and a fresh build")
  endif()
endforeach()
file(REMOVE_RECURSE ${SCRATCH})
message(STATUS "a fresh build gives byte-identical outputs")
