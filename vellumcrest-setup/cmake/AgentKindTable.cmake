# The agent-kind table, src/agent_kinds/agent-kinds.json, as the build uses it: checked, written
# as a C++ header for the bootstrapper, and as one line of JSON for the install script. Used at
# configure time and by JoinInstallScript.cmake in script mode.

# Fails the build on a text that a quoted C++ or PowerShell string could not hold as it is.
function(vc_agent_kind_check_text where text)
  if(text MATCHES "[\"'\\\\\n]")
    message(FATAL_ERROR "agent-kinds.json: ${where} holds a quote, a backslash or a line break")
  endif()
endfunction()

# Sets OUT_VAR to the JSON value of MEMBER of the object at PATH... in TABLE, on one line.
function(vc_agent_kind_value out_var table)
  string(JSON type TYPE "${table}" ${ARGN})
  string(JSON value GET "${table}" ${ARGN})
  if(type STREQUAL "STRING")
    vc_agent_kind_check_text("${ARGN}" "${value}")
    set(value "\"${value}\"")
  elseif(type STREQUAL "BOOLEAN")
    if(value)
      set(value true)
    else()
      set(value false)
    endif()
  elseif(NOT type STREQUAL "NUMBER")
    message(FATAL_ERROR "agent-kinds.json: ${ARGN} is a ${type}; the table holds texts, numbers and booleans")
  endif()
  set(${out_var} "${value}" PARENT_SCOPE)
endfunction()

# Sets OUT_VAR to the object at PATH... in TABLE as one line of JSON, its members in order.
function(vc_agent_kind_object out_var table)
  string(JSON count LENGTH "${table}" ${ARGN})
  math(EXPR last "${count} - 1")
  set(members "")
  foreach(index RANGE ${last})
    string(JSON name MEMBER "${table}" ${ARGN} ${index})
    vc_agent_kind_value(value "${table}" ${ARGN} ${name})
    list(APPEND members "\"${name}\":${value}")
  endforeach()
  list(JOIN members "," members)
  set(${out_var} "{${members}}" PARENT_SCOPE)
endfunction()

# Sets OUT_VAR to the kind rows as the script's one-line JSON array.
function(vc_agent_kind_script_rows out_var table)
  string(JSON count LENGTH "${table}" kinds)
  math(EXPR last "${count} - 1")
  set(rows "")
  foreach(index RANGE ${last})
    vc_agent_kind_object(row "${table}" kinds ${index})
    list(APPEND rows "${row}")
  endforeach()
  list(JOIN rows "," rows)
  set(${out_var} "[${rows}]" PARENT_SCOPE)
endfunction()

# Sets OUT_VAR to the callbacks as the script's one-line JSON object.
function(vc_agent_kind_script_callbacks out_var table)
  vc_agent_kind_object(callbacks "${table}" callbacks)
  set(${out_var} "${callbacks}" PARENT_SCOPE)
endfunction()

# Sets OUT_VAR to the C++ initializer of one kind's row: the columns the bootstrapper reads.
function(vc_agent_kind_cxx_row out_var table index)
  set(fields "")
  foreach(column IN ITEMS Key Label Activate WatchLimitSeconds ServiceName ClassMode)
    vc_agent_kind_value(value "${table}" kinds ${index} ${column})
    list(APPEND fields "${value}")
  endforeach()
  # Watch is for the script; it must say what the limit says.
  vc_agent_kind_value(watch "${table}" kinds ${index} Watch)
  list(GET fields 3 limit)
  if(limit EQUAL 0)
    set(expected false)
  else()
    set(expected true)
  endif()
  if(NOT watch STREQUAL expected)
    message(FATAL_ERROR "agent-kinds.json: kind ${index} has Watch ${watch} but WatchLimitSeconds ${limit}")
  endif()
  list(JOIN fields ", " fields)
  set(${out_var} "    {${fields}}," PARENT_SCOPE)
endfunction()

# Writes the C++ header of the table at JSON_PATH to OUTPUT, touching it only when it changes,
# and configures again when the table changes.
function(vc_write_agent_kind_header json_path output)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${json_path}")
  file(READ "${json_path}" table)
  string(JSON count LENGTH "${table}" kinds)
  math(EXPR last "${count} - 1")
  set(rows "")
  foreach(index RANGE ${last})
    vc_agent_kind_cxx_row(row "${table}" ${index})
    string(APPEND rows "${row}\n")
  endforeach()
  string(JSON callback_count LENGTH "${table}" callbacks)
  math(EXPR last "${callback_count} - 1")
  set(callbacks "")
  foreach(index RANGE ${last})
    string(JSON name MEMBER "${table}" callbacks ${index})
    vc_agent_kind_value(value "${table}" callbacks ${name})
    string(APPEND callbacks "inline constexpr std::string_view k${name} = ${value};\n")
  endforeach()
  file(CONFIGURE OUTPUT "${output}" @ONLY CONTENT "// Written by CMake from src/agent_kinds/agent-kinds.json; change that file, not this one.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vellumcrest::agent_kind_table {

struct Row {
  std::string_view key;
  std::string_view label;
  bool activate;
  std::uint16_t watch_limit_seconds;
  std::string_view service_name;
  bool class_mode;
};

// One row per kind, in the table's order.
inline constexpr std::array<Row, ${count}> kRows{{
${rows}}};

}  // namespace vellumcrest::agent_kind_table

// What the install script calls the bootstrapper back with.
namespace vellumcrest::callbacks {

${callbacks}
}  // namespace vellumcrest::callbacks
")
endfunction()
