# cmake -DMANIFEST=install.parts -DOUTPUT=install.ps1 [-DAGENT_KINDS=agent-kinds.json]
#       [-DPAYLOADS=payloads.json] [-DARCH=amd64] [-DTRIPLE_ARCH=x86_64] [-DVERSION=1.0.0] -P JoinInstallScript.cmake
# Joins the parts the manifest names (lines that are not comments), a blank line between two, and
# sets in what the build knows, each in place of its placeholder: the kind table's rows and its
# call-back texts (each one line of JSON, __AGENT_KINDS__ and __CALLBACKS__), the payload catalog
# as it is (__PAYLOADS__), the Windows and the target triple's architecture names (__ARCH__,
# __TRIPLE_ARCH__) and the version (__VERSION__). A placeholder whose value is not given stays.
# The executable carries the result as it is: this is the one place the template is filled.
# What only a reader needs is left out: comment lines, blank lines and the indentation at the
# start of a line. The template's two opening comment lines stay. No string of the script spans
# lines, so no line is inside a string; the values are set in after this, so the catalog keeps
# its lines. The Pester test of the template compares the tokens of the result with the parts'.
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
string(REGEX MATCH "^[^\n]*\n[^\n]*\n" opening "${text}")
string(LENGTH "${opening}" opening_length)
string(SUBSTRING "${text}" ${opening_length} -1 body)
string(REGEX REPLACE "\n[ \t]+" "\n" body "\n${body}")
string(REGEX REPLACE "\n#[^\n]*" "" body "${body}")
string(REGEX REPLACE "\n\n+" "\n" body "${body}")
string(SUBSTRING "${body}" 1 -1 body)
set(text "${opening}${body}")

# In this order, each step scanning the previous one's result; no value holds a later name.
if(AGENT_KINDS)
  include("${CMAKE_CURRENT_LIST_DIR}/../cmake/AgentKindTable.cmake")
  file(READ "${AGENT_KINDS}" table)
  vc_agent_kind_script_rows(kinds "${table}")
  string(REPLACE "__AGENT_KINDS__" "${kinds}" text "${text}")
  vc_agent_kind_script_callbacks(callbacks "${table}")
  string(REPLACE "__CALLBACKS__" "${callbacks}" text "${text}")
endif()
if(PAYLOADS)
  # Set into a single-quoted string: a quote in the catalog would end it.
  file(READ "${PAYLOADS}" catalog)
  if(catalog MATCHES "'")
    message(FATAL_ERROR "${PAYLOADS} holds a single quote, which would end the script's string")
  endif()
  string(REPLACE "__PAYLOADS__" "${catalog}" text "${text}")
endif()
foreach(name IN ITEMS ARCH TRIPLE_ARCH VERSION)
  if(DEFINED ${name})
    string(REPLACE "__${name}__" "${${name}}" text "${text}")
  endif()
endforeach()
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
