# Every Windows executable is one self-contained file: static C and C++ runtimes and
# static winpthreads, no resources. Programs with a wide entry point link with -municode.
add_compile_definitions(UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0A00)
add_link_options(-static -static-libgcc -static-libstdc++)
# Release executables carry no symbol table.
add_link_options($<$<CONFIG:Release>:-s>)
