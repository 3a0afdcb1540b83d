# Writes the records of the engine class and of the shipped voice into a
# fresh registry folder: the class key of the voice's own class id (served
# by the engine through "interface" = "oem"), the product and voice keys and
# the voice token, and the voice's user lexicon. Run with -DREG -DREGISTRY
# -DENGINE -DVOICE_LIB -DVOICE_DIR -DLEXICON.
set(_product "TAVRO SAPI OEM Tavro Build")
set(_voice "brena")
set(_clsid "{6E0C4B2A-58D1-4F7C-9A3E-1B2D7C5E8F90}")
set(_token "HKLM\\SOFTWARE\\Microsoft\\Speech\\Voices\\Tokens\\${_product} ${_voice}")
set(_voicekey "HKLM\\Software\\TAVRO\\${_product}\\${_voice}")

file(REMOVE_RECURSE ${REGISTRY})
file(MAKE_DIRECTORY ${REGISTRY})

function(reg)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env TAVRO_REGISTRY_DIR=${REGISTRY} ${REG} ${ARGN}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "tavro-reg ${ARGN}: ${_err}")
  endif()
endfunction()

get_filename_component(_lib_name ${VOICE_LIB} NAME)
string(REPLACE "HKLM" "HKEY_LOCAL_MACHINE" _token_key "${_token}")
string(REPLACE "HKLM" "HKEY_LOCAL_MACHINE" _voice_key "${_voicekey}")

# The voice's class and token, in the native view.
set(_native "TAVRO Registry 1

[HKEY_CLASSES_ROOT\\CLSID\\${_clsid}]
\"interface\"=\"oem\"

[HKEY_CLASSES_ROOT\\CLSID\\${_clsid}\\InprocServer32]
@=\"${ENGINE}\"
\"ThreadingModel\"=\"Both\"

[${_token_key}]
@=\"TAVRO 2 Brena\"
\"409\"=\"TAVRO 2 Brena\"
\"CLSID\"=\"${_clsid}\"

[${_token_key}\\Attributes]
\"Vendor\"=\"Tavro\"
\"Name\"=\"TAVRO 2 Brena\"
\"Language\"=\"409\"
\"Gender\"=\"Female\"
\"Age\"=\"Adult\"
")
foreach(_ui AddRemoveWord EngineProperties "TAVRO Config")
  string(APPEND _native "
[${_token_key}\\UI\\${_ui}]
\"CLSID\"=\"${_clsid}\"
")
endforeach()

# The product and voice keys, in the 32-bit view.
set(_voice "TAVRO Registry 1

[${_voice_key}]
\"VoiceData\"=\"${VOICE_DIR}/vox_en_us_brena\"
\"VoiceLib64\"=\"${VOICE_DIR}/${_lib_name}\"
\"Version\"=\"1.6.39\"
\"CLSID\"=\"${_clsid}\"
\"InstallDir\"=\"${VOICE_DIR}\"
\"IntegratorDesc\"=\"Tavro\"
\"IntegrationDesc\"=\"Build\"
\"Language\"=\"409\"
\"Name\"=\"TAVRO 2 Brena\"
\"LexiconData\"=\"brena22.lex\"
")
# The voice's user lexicon as shipped, beside its library.
file(COPY_FILE ${LEXICON} ${VOICE_DIR}/brena22.lex)
file(WRITE ${REGISTRY}/native.reg "${_native}")
file(WRITE ${REGISTRY}/voice.reg "${_voice}")
reg(import ${REGISTRY}/native.reg)
reg(--view 32 import ${REGISTRY}/voice.reg)
file(REMOVE ${REGISTRY}/native.reg ${REGISTRY}/voice.reg)
file(TOUCH ${REGISTRY}/registered.stamp)
