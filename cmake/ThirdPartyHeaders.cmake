# Debian installs CLI11 and nlohmann-json under /usr/include. Putting that folder on a cross
# compiler's include path would mix the host's C library headers into a Windows build, so the
# two libraries are reached through a folder that links to them alone.
set(VC_THIRD_PARTY_INCLUDE "${CMAKE_BINARY_DIR}/third-party-include")
file(MAKE_DIRECTORY "${VC_THIRD_PARTY_INCLUDE}")
foreach(header_dir CLI nlohmann)
  if(NOT EXISTS "/usr/include/${header_dir}")
    message(FATAL_ERROR "/usr/include/${header_dir} is missing; run tools/install-dependencies")
  endif()
  file(CREATE_LINK "/usr/include/${header_dir}" "${VC_THIRD_PARTY_INCLUDE}/${header_dir}" SYMBOLIC)
endforeach()

add_library(vc_cli11 INTERFACE)
target_include_directories(vc_cli11 SYSTEM INTERFACE "${VC_THIRD_PARTY_INCLUDE}")
# CLI11's file validators, which we do not use, would otherwise link std::filesystem's
# operations and directory iteration into every program with a command line.
target_compile_definitions(vc_cli11 INTERFACE CLI11_HAS_FILESYSTEM=0)
add_library(vc_json INTERFACE)
target_include_directories(vc_json SYSTEM INTERFACE "${VC_THIRD_PARTY_INCLUDE}")

# GoogleTest: the host's library natively; for Windows, built with the cross compiler from the
# sources that Debian's googletest package installs.
if(CMAKE_CROSSCOMPILING)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest "${CMAKE_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
else()
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()
