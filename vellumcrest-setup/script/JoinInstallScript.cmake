# cmake -DMANIFEST=install.parts -DOUTPUT=install.ps1 -P JoinInstallScript.cmake
# Joins the parts the manifest names (lines that are not comments), a blank line between two.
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
file(WRITE "${OUTPUT}.tmp" "${text}")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
