# Warnings shared by every target of ours; third-party headers come in as system headers.
add_library(vc_warnings INTERFACE)
if(MSVC)
  target_compile_options(vc_warnings INTERFACE /W4 /permissive- /utf-8)
else()
  target_compile_options(vc_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
endif()
