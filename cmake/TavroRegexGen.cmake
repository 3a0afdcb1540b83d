# tavro_regex_generate(<target> PATTERNS <file> NAME <base> [NAMESPACE <ns>])
# Compiles the pattern list <file> at build time with the engine's own
# expression compiler (tavro_regexgen) into <base>.h and <base>.cpp, adds the
# source to <target> and lets it include "<base>.h". The header declares one
# `const regex` per pattern and the table <base>[] of them in file order.
# The file format is described in tools/lexwriter/include/tavro/lexwriter/regex_source.h;
# the compiler is engine/core/gen/regexgen.cpp.
function(tavro_regex_generate target)
  cmake_parse_arguments(G "" "PATTERNS;NAME;NAMESPACE" "" ${ARGN})
  if(NOT G_PATTERNS OR NOT G_NAME)
    message(FATAL_ERROR "tavro_regex_generate: PATTERNS and NAME are required")
  endif()
  get_filename_component(_in ${G_PATTERNS} ABSOLUTE)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/regexgen_${target})
  file(MAKE_DIRECTORY ${_dir})
  set(_args --input ${_in} --name ${G_NAME} --output-dir ${_dir})
  if(G_NAMESPACE)
    list(APPEND _args --namespace ${G_NAMESPACE})
  endif()
  add_custom_command(
    OUTPUT ${_dir}/${G_NAME}.cpp ${_dir}/${G_NAME}.h
    COMMAND tavro_regexgen ${_args}
    DEPENDS tavro_regexgen ${_in}
    COMMENT "Compiling the patterns of ${G_PATTERNS}"
    VERBATIM)
  target_sources(${target} PRIVATE ${_dir}/${G_NAME}.cpp ${_dir}/${G_NAME}.h)
  target_include_directories(${target} PRIVATE ${_dir})
endfunction()
