# Copies the files NAMES of a release build's voice data folder FROM into TO;
# a file that did not change is left as it is.
#   cmake -DFROM=... -DTO=... -DNAMES=a;b -P data_import_copy.cmake
foreach(_name ${NAMES})
  if(NOT EXISTS ${FROM}/${_name})
    message(FATAL_ERROR "${FROM}/${_name} is missing: the sanitizer build takes the voice's data from the "
                        "release build, so build that first (make build)")
  endif()
endforeach()
file(MAKE_DIRECTORY ${TO})
foreach(_name ${NAMES})
  file(COPY_FILE ${FROM}/${_name} ${TO}/${_name} ONLY_IF_DIFFERENT)
endforeach()
