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
set_target_properties(tavro-rundll tavro-reg PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS tavro_sapi5 procaid tavro_platform LIBRARY DESTINATION lib)
install(TARGETS tavro-rundll tavro-reg RUNTIME DESTINATION bin)
install(TARGETS voicedesk LIBRARY DESTINATION x64)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/dialogs/help/ DESTINATION Help)
set_target_properties(runwarden PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
install(TARGETS runwarden RUNTIME DESTINATION bin)
foreach(_program tavro-speak tavro-settings)
  if(TARGET ${_program})
    set_target_properties(${_program} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib")
    install(TARGETS ${_program} RUNTIME DESTINATION bin)
  endif()
endforeach()

if(TARGET brena_shipped_voice)
  get_property(_voice_dir GLOBAL PROPERTY TAVRO_VOICE_LIBRARY_DIR)
  get_property(_lang_lexicon GLOBAL PROPERTY TAVRO_VOICE_LANG_LEXICON)
  set(_voice_install ${PROJECT_SOURCE_DIR}/voices/en_us_brena/install)
  install(TARGETS brena_shipped_voice LIBRARY DESTINATION voices)
  install(FILES ${_voice_dir}/vox_en_us_brena DESTINATION voices RENAME vox_en_us_brena22v)
  install(FILES ${_lang_lexicon} ${_voice_install}/vox_en_us_brena22v.ini ${_voice_install}/brena22.lex
          DESTINATION voices)
endif()

# The test programs that install the build need every installed target made
# before they run.
set(_installed tavro_sapi5 procaid tavro_platform tavro-rundll tavro-reg voicedesk)
foreach(_target tavro-speak tavro-settings brena_shipped_voice)
  if(TARGET ${_target})
    list(APPEND _installed ${_target})
  endif()
endforeach()
foreach(_tests sapi_tests speak_tests manager_products_tests dialogs_tests)
  if(TARGET ${_tests})
    add_dependencies(${_tests} ${_installed})
  endif()
endforeach()
