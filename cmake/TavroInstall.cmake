# The install layout (cmake --install): under the prefix, which is also the
# voice's installation folder (the installer's --installdir):
#   lib/     libtavro_sapi5.so (the engine library), libprocaid.so (the
#            installer plug-in) and libtavro_platform.so
#   bin/     tavro-rundll, tavro-reg, runwarden (beside the manager, which
#            starts it from its own folder) and (in builds that make them)
#            tavro-speak and tavro-settings
#   voices/  the voice library, its language lexicon, its unit database as
#            vox_en_us_brena22v (voice name brena22), the voice's .ini file
#            and its user lexicon (the installer's --lex=voices/brena22.lex)
#   x64/     libvoicedesk.so, the settings dialog library the engine loads
#   Help/    the dialog's help pages, EN and PL
# The voice is installed by builds that make it (the voice build's shipped
# voice).

# Run paths. The build tree's programs and libraries find the project's
# libraries through the absolute build folder of libtavro_platform.so, the
# installed copies through $ORIGIN (lib/ from bin/). CMake's own install-time
# edit needs room in the build tree's run path and pads it with an empty
# entry, which the loader reads as the current folder: root starting a build
# program from another user's folder would load that user's libraries. So
# every installed target is built with its build run path as its whole run
# path, and the install step sets the installed copy's own (or removes it).
get_target_property(_build_runpath tavro_platform BINARY_DIR)

# tavro_install_runpath(<target> <installed file below the prefix> [<run path>])
# For a target installed by an install(TARGETS) before the call.
function(tavro_install_runpath target file)
  set(_runpath "${ARGN}")
  # The installed run path is written over the build one in place, so the
  # build one must be at least as long; trailing slashes pad it harmlessly.
  string(LENGTH "${_build_runpath}" _have)
  string(LENGTH "${_runpath}" _need)
  while(_have LESS _need)
    string(APPEND _build_runpath "/")
    math(EXPR _have "${_have} + 1")
  endwhile()
  set_target_properties(${target} PROPERTIES BUILD_WITH_INSTALL_RPATH ON INSTALL_RPATH "${_build_runpath}")
  set(_installed "\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${file}")
  if(_runpath)
    install(CODE "file(RPATH_SET FILE \"${_installed}\" NEW_RPATH [[${_runpath}]])")
  else()
    install(CODE "file(RPATH_REMOVE FILE \"${_installed}\")")
  endif()
endfunction()

install(TARGETS tavro_sapi5 procaid tavro_platform LIBRARY DESTINATION lib)
tavro_install_runpath(tavro_sapi5 lib/libtavro_sapi5.so "$ORIGIN")
tavro_install_runpath(procaid lib/libprocaid.so "$ORIGIN")
install(TARGETS tavro-rundll tavro-reg runwarden RUNTIME DESTINATION bin)
foreach(_program tavro-rundll tavro-reg runwarden)
  tavro_install_runpath(${_program} bin/${_program} "$ORIGIN/../lib")
endforeach()
install(TARGETS voicedesk LIBRARY DESTINATION x64)
tavro_install_runpath(voicedesk x64/libvoicedesk.so)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dialogs/help/ DESTINATION Help)
foreach(_program tavro-speak tavro-settings)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION bin)
    tavro_install_runpath(${_program} bin/${_program} "$ORIGIN/../lib")
  endif()
endforeach()
# The manager's program is installed by its own folder (manager/app).
if(TARGET tavro-pilothub)
  tavro_install_runpath(tavro-pilothub bin/tavro-pilothub "$ORIGIN/../lib")
endif()

if(TARGET brena_shipped_voice)
  get_property(_voice_dir GLOBAL PROPERTY TAVRO_VOICE_LIBRARY_DIR)
  get_property(_lang_lexicon GLOBAL PROPERTY TAVRO_VOICE_LANG_LEXICON)
  set(_voice_install ${PROJECT_SOURCE_DIR}/voices/en_us_brena/install)
  install(TARGETS brena_shipped_voice LIBRARY DESTINATION voices)
  tavro_install_runpath(brena_shipped_voice voices/libvoice_en_us_brena.so)
  install(FILES ${_voice_dir}/vox_en_us_brena DESTINATION voices RENAME vox_en_us_brena22v)
  install(FILES ${_lang_lexicon} ${_voice_install}/vox_en_us_brena22v.ini ${_voice_install}/brena22.lex
          DESTINATION voices)
endif()

# What the layer check (cmake/TavroLayers.cmake) holds to the rules of
# shipped code: every installed target.
set(_shipped tavro_sapi5 procaid tavro_platform tavro-rundll tavro-reg runwarden voicedesk)
foreach(_target tavro-speak tavro-settings tavro-pilothub brena_shipped_voice)
  if(TARGET ${_target})
    list(APPEND _shipped ${_target})
  endif()
endforeach()
set_property(GLOBAL PROPERTY TAVRO_SHIPPED_TARGETS ${_shipped})

# The test programs that install the build need every installed target made
# before they run.
set(_installed tavro_sapi5 procaid tavro_platform tavro-rundll tavro-reg runwarden voicedesk)
foreach(_target tavro-speak tavro-settings tavro-pilothub brena_shipped_voice)
  if(TARGET ${_target})
    list(APPEND _installed ${_target})
  endif()
endforeach()
# The platform's run-path tests read every ELF file of the build and of an
# install, and start the build's installed programs
# (platform/tests/runpath_test.cpp).
if(TARGET platform_tests)
  set(_programs)
  foreach(_program tavro-rundll tavro-reg tavro-speak)
    if(TARGET ${_program})
      list(APPEND _programs $<TARGET_FILE:${_program}>)
    endif()
  endforeach()
  list(JOIN _programs "," _programs)
  target_compile_definitions(
    platform_tests PRIVATE TAVRO_BUILD_DIR="${CMAKE_BINARY_DIR}" TAVRO_SOURCE_ROOT="${PROJECT_SOURCE_DIR}"
                           TAVRO_CMAKE_COMMAND="${CMAKE_COMMAND}" TAVRO_RUNPATH_PROGRAMS="${_programs}")
endif()
# The ThreadSanitizer build runs only the suites that use threads, none of
# which installs the build: its test programs wait for nothing shipped, so
# it never needs the voice's data (which only a release build makes).
if(NOT TAVRO_TSAN)
  foreach(_tests platform_tests sapi_tests speak_tests manager_products_tests dialogs_tests)
    if(TARGET ${_tests})
      add_dependencies(${_tests} ${_installed})
    endif()
  endforeach()
endif()
