# voicebuild_code_notes(<out-var> <compiler id> <compiler version> <flags>)
# The notes of the voice build's cache key that stand for the code making
# the outputs (both stages' identity files carry them): the compiler with
# its version, and the flags it compiles with, the build's own and its
# type's (floating-point results may follow the optimisation, -march or
# -ffast-math). Debug information changes no output, so its flags are left
# out: a Release and a RelWithDebInfo build share an entry.
function(voicebuild_code_notes out id version flags)
  separate_arguments(_flags UNIX_COMMAND "${flags}")
  list(FILTER _flags EXCLUDE REGEX "^-g")
  list(JOIN _flags " " _flags)
  set(${out} "note compiler ${id} ${version}" "note flags ${_flags}" PARENT_SCOPE)
endfunction()
