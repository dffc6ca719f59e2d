# The built-in shader texts (the prelude, the basic and the Blinn shader) are carried inside the
# program as compressed blocks that ks-embed makes at build time.
if(NOT TARGET ks-embed)
  add_executable(ks-embed ${PROJECT_SOURCE_DIR}/tools/embed/ks-embed.cpp)
  target_link_libraries(ks-embed PRIVATE PkgConfig::ZLIB ks_warnings)
endif()
foreach(ks_shader prelude:kPrelude basic:kBasic blinn:kBlinn)
  string(REPLACE ":" ";" ks_pair ${ks_shader})
  list(GET ks_pair 0 ks_file)
  list(GET ks_pair 1 ks_symbol)
  set(ks_in ${CMAKE_CURRENT_LIST_DIR}/${ks_file}.hlsl)
  set(ks_out ${CMAKE_CURRENT_BINARY_DIR}/ShaderData_${ks_file}.cpp)
  add_custom_command(OUTPUT ${ks_out}
    COMMAND ks-embed pcmp Keystone::ShaderData ${ks_symbol} ${ks_in} ${ks_out}
    DEPENDS ks-embed ${ks_in}
    COMMENT "Embedding the ${ks_file} shader"
    VERBATIM)
  target_sources(ks_render PRIVATE ${ks_out})
endforeach()
