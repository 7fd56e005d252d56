# cmake -DMANIFEST=install.parts -DOUTPUT=install.ps1 [-DAGENT_KINDS=agent-kinds.json] -P JoinInstallScript.cmake
# Joins the parts the manifest names (lines that are not comments), a blank line between two,
# and sets the kind table's rows and its call-back texts, each as one line of JSON, in place of
# __AGENT_KINDS__ and __CALLBACKS__.
# The executable carries the result, so what only a reader needs is left out: comment lines,
# blank lines and the indentation at the start of a line. The template's two opening comment
# lines stay. No string of the script spans lines, so no line is inside a string; the Pester
# test of the template compares the tokens of the result with those of the parts.
get_filename_component(part_dir "${MANIFEST}" DIRECTORY)
file(STRINGS "${MANIFEST}" parts REGEX "^[^#]")
set(text "")
foreach(part IN LISTS parts)
  file(READ "${part_dir}/install/${part}" part_text)
  if(NOT text STREQUAL "")
    string(APPEND text "\n")
  endif()
  string(APPEND text "${part_text}")
endforeach()
if(AGENT_KINDS)
  include("${CMAKE_CURRENT_LIST_DIR}/../cmake/AgentKindTable.cmake")
  file(READ "${AGENT_KINDS}" table)
  vc_agent_kind_script_rows(kinds "${table}")
  string(REPLACE "__AGENT_KINDS__" "${kinds}" text "${text}")
  vc_agent_kind_script_callbacks(callbacks "${table}")
  string(REPLACE "__CALLBACKS__" "${callbacks}" text "${text}")
endif()
string(REGEX MATCH "^[^\n]*\n[^\n]*\n" opening "${text}")
string(LENGTH "${opening}" opening_length)
string(SUBSTRING "${text}" ${opening_length} -1 body)
string(REGEX REPLACE "\n[ \t]+" "\n" body "\n${body}")
string(REGEX REPLACE "\n#[^\n]*" "" body "${body}")
string(REGEX REPLACE "\n\n+" "\n" body "${body}")
string(SUBSTRING "${body}" 1 -1 body)
set(text "${opening}${body}")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
