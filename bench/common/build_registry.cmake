# Benchmarks that speak through the engine object, or run tavro-speak, find
# the engine and the shipped voice in the build registry: the target learns
# where it and the build's install root are, and where tavro-speak is.
function(tavro_bench_uses_build_registry target)
  get_property(_registry GLOBAL PROPERTY TAVRO_BUILD_REGISTRY)
  target_compile_definitions(${target} PRIVATE TAVRO_SPEAK="$<TARGET_FILE:tavro-speak>"
                                               TAVRO_BUILD_REGISTRY="${_registry}"
                                               TAVRO_BUILD_INSTALL_ROOT="${CMAKE_BINARY_DIR}/voice")
  add_dependencies(${target} tavro-speak tavro_build_registry)
endfunction()
