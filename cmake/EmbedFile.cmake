# vc_embed_file(TARGET SYMBOL FILE)
# Adds FILE to TARGET's read-only data as one contiguous block between the symbols
# SYMBOL_begin and SYMBOL_end. The assembler includes the bytes itself (.incbin), so a large
# image costs no more build time than copying it. Needs a GNU-compatible assembler.
set(VC_EMBED_TEMPLATE "${CMAKE_CURRENT_LIST_DIR}/embed_file.S.in")

function(vc_embed_file target symbol file)
  if(MSVC)
    message(FATAL_ERROR "vc_embed_file needs a GNU assembler; MSVC builds need a generated-source embedder")
  endif()
  set(VC_EMBED_SYMBOL "${symbol}")
  set(VC_EMBED_PATH "${file}")
  set(assembly "${CMAKE_CURRENT_BINARY_DIR}/embedded/${symbol}.S")
  configure_file("${VC_EMBED_TEMPLATE}" "${assembly}" @ONLY)
  set_source_files_properties("${assembly}" PROPERTIES OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${assembly}")
endfunction()
