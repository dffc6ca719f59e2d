# The Lua bootstrap (metatables over the bridge's natives) is carried inside the program as a data
# block that ks-embed makes at build time from bootstrap.lua.
if(NOT TARGET ks-embed)
  add_executable(ks-embed ${PROJECT_SOURCE_DIR}/tools/embed/ks-embed.cpp)
  target_link_libraries(ks-embed PRIVATE PkgConfig::ZLIB ks_warnings)
endif()
set(ks_bootstrap_lua ${CMAKE_CURRENT_LIST_DIR}/bootstrap.lua)
set(ks_bootstrap_cpp ${CMAKE_CURRENT_BINARY_DIR}/LuaBootstrapData.cpp)
add_custom_command(OUTPUT ${ks_bootstrap_cpp}
  COMMAND ks-embed pcmp Keystone::LuaData kBootstrap ${ks_bootstrap_lua} ${ks_bootstrap_cpp}
  DEPENDS ks-embed ${ks_bootstrap_lua}
  COMMENT "Embedding the Lua bootstrap"
  VERBATIM)
target_sources(ks_script PRIVATE ${ks_bootstrap_cpp})
