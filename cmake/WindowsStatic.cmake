# Every Windows executable is one self-contained file: static C and C++ runtimes and
# static winpthreads, no resources. Programs with a wide entry point link with -municode.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)
# Release executables carry no symbol table.
add_link_options($<$<CONFIG:Release>:-s>)
# Each function and object in its own section, so that the linker drops what nothing reaches.
add_compile_options(-ffunction-sections -fdata-sections)
add_link_options(-Wl,--gc-sections)
# Size before speed: the bootstrapper's work is waiting on PowerShell and the network, and a
# smaller download is what users notice. (Link-time optimisation is left out: mingw-w64 GCC 12
# stops with an internal compiler error in binds_to_current_def_p on these units.)
set(CMAKE_CXX_FLAGS_RELEASE "-Os -DNDEBUG")
set(CMAKE_C_FLAGS_RELEASE "-Os -DNDEBUG")
