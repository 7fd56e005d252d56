# The install script the executable carries: its parts under install/, joined in the order of
# install.parts and filled with what the build knows. Sets VC_INSTALL_SCRIPT to the joined file,
# which the executable carries compressed, as VC_INSTALL_SCRIPT.gz; vc_join_install_script joins
# one with another payload catalog (the end-to-end tests' builds).

# vc_join_install_script(OUTPUT CATALOG): writes OUTPUT and OUTPUT.gz
function(vc_join_install_script output catalog)
  set(script_dir "${CMAKE_CURRENT_FUNCTION_LIST_DIR}")
  set(manifest "${script_dir}/install.parts")
  file(STRINGS "${manifest}" parts REGEX "^[^#]")
  list(TRANSFORM parts PREPEND "${script_dir}/install/")
  # The architecture names of the build's target: Windows' and the target triple's.
  if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
    set(arch amd64)
    set(triple_arch x86_64)
  elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|ARM64|arm64)$")
    set(arch arm64)
    set(triple_arch aarch64)
  else()
    message(FATAL_ERROR "no Windows architecture name for the processor ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
  # The version the command line shows, without the build in parentheses after it.
  set(version_header "${script_dir}/../src/base/version.h")
  file(STRINGS "${version_header}" version_line REGEX "kProgramVersion = ")
  string(REGEX REPLACE ".*kProgramVersion = \"([^ \"]+).*" "\\1" version "${version_line}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${manifest}" "${version_header}")
  add_custom_command(
    OUTPUT "${output}" "${output}.gz"
    COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${manifest} -DOUTPUT=${output}
            -DAGENT_KINDS=${VC_AGENT_KIND_TABLE} -DPAYLOADS=${catalog} -DARCH=${arch}
            -DTRIPLE_ARCH=${triple_arch} -DVERSION=${version} -P "${script_dir}/JoinInstallScript.cmake"
    COMMAND "${CMAKE_COMMAND}" -DINPUT=${output} -DOUTPUT=${output}.gz -P "${script_dir}/CompressInstallScript.cmake"
    DEPENDS "${manifest}" ${parts} "${script_dir}/JoinInstallScript.cmake" "${script_dir}/CompressInstallScript.cmake"
            "${VC_AGENT_KIND_TABLE}" "${script_dir}/../cmake/AgentKindTable.cmake" "${catalog}"
    COMMENT "Joining the install script")
endfunction()

set(VC_INSTALL_SCRIPT "${CMAKE_BINARY_DIR}/script/install.ps1")
vc_join_install_script("${VC_INSTALL_SCRIPT}" "${CMAKE_CURRENT_LIST_DIR}/payloads.json")
add_custom_target(install-script DEPENDS "${VC_INSTALL_SCRIPT}")
