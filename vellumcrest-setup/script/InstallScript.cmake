# The install script the executable carries: its parts under install/, joined in the order of
# install.parts. Sets VC_INSTALL_SCRIPT to the joined file.
set(vc_script_dir "${CMAKE_CURRENT_LIST_DIR}")
set(vc_script_manifest "${vc_script_dir}/install.parts")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${vc_script_manifest}")
file(STRINGS "${vc_script_manifest}" vc_script_parts REGEX "^[^#]")
list(TRANSFORM vc_script_parts PREPEND "${vc_script_dir}/install/")

set(VC_INSTALL_SCRIPT "${CMAKE_BINARY_DIR}/script/install.ps1")
# The kind table (src/agent_kinds/agent-kinds.json) is set in at this step.
add_custom_command(
  OUTPUT "${VC_INSTALL_SCRIPT}"
  COMMAND "${CMAKE_COMMAND}" -DMANIFEST=${vc_script_manifest} -DOUTPUT=${VC_INSTALL_SCRIPT}
          -DAGENT_KINDS=${VC_AGENT_KIND_TABLE} -P "${vc_script_dir}/JoinInstallScript.cmake"
  DEPENDS "${vc_script_manifest}" ${vc_script_parts} "${vc_script_dir}/JoinInstallScript.cmake"
          "${VC_AGENT_KIND_TABLE}" "${CMAKE_CURRENT_LIST_DIR}/../cmake/AgentKindTable.cmake"
  COMMENT "Joining the install script")
add_custom_target(install-script DEPENDS "${VC_INSTALL_SCRIPT}")
