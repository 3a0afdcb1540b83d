# Writes the records of the engine class and of the shipped voice into a
# fresh registry folder: the class key of the voice's own class id (served
# by the engine through "interface" = "oem"), the product and voice keys and
# the voice token. Run with -DREG -DREGISTRY -DENGINE -DVOICE_LIB -DVOICE_DIR.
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

# The voice's class.
reg(add "HKCR\\CLSID\\${_clsid}" --value interface --data oem)
reg(add "HKCR\\CLSID\\${_clsid}\\InprocServer32" --value "" --data ${ENGINE})
reg(add "HKCR\\CLSID\\${_clsid}\\InprocServer32" --value ThreadingModel --data Both)

# The product and voice keys, in the 32-bit view.
get_filename_component(_lib_name ${VOICE_LIB} NAME)
reg(--view 32 add ${_voicekey} --value VoiceData --data ${VOICE_DIR}/vox_en_us_brena)
reg(--view 32 add ${_voicekey} --value VoiceLib64 --data ${VOICE_DIR}/${_lib_name})
reg(--view 32 add ${_voicekey} --value Version --data 1.6.39)
reg(--view 32 add ${_voicekey} --value CLSID --data ${_clsid})
reg(--view 32 add ${_voicekey} --value InstallDir --data ${VOICE_DIR})
reg(--view 32 add ${_voicekey} --value IntegratorDesc --data Tavro)
reg(--view 32 add ${_voicekey} --value IntegrationDesc --data Build)
reg(--view 32 add ${_voicekey} --value Language --data 409)

# The voice token.
reg(add ${_token} --value "" --data "TAVRO 2 Brena")
reg(add ${_token} --value 409 --data "TAVRO 2 Brena")
reg(add ${_token} --value CLSID --data ${_clsid})
reg(add "${_token}\\Attributes" --value Vendor --data Tavro)
reg(add "${_token}\\Attributes" --value Name --data "TAVRO 2 Brena")
reg(add "${_token}\\Attributes" --value Language --data 409)
reg(add "${_token}\\Attributes" --value Gender --data Female)
reg(add "${_token}\\Attributes" --value Age --data Adult)
foreach(_ui AddRemoveWord EngineProperties "TAVRO Config")
  reg(add "${_token}\\UI\\${_ui}" --value CLSID --data ${_clsid})
endforeach()
file(TOUCH ${REGISTRY}/registered.stamp)
