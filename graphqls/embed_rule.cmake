# The rule that compiles the schema files into a C++ source: included by the main build
# (graphqls/CMakeLists.txt) and by the fuzz build (fuzz/CMakeLists.txt), so that both embed
# the same files under the same names. Adding a schema file means adding it here.
#
#   att_embed_graphqls(GENERATED_VAR)   # sets GENERATED_VAR to the generated .cpp
set(_ATT_GRAPHQLS_DIR ${CMAKE_CURRENT_LIST_DIR})

function(att_embed_graphqls out_var)
  set(names schema.graphqls staff.graphqls transabsensi.graphqls)
  set(files ${names})
  list(TRANSFORM files PREPEND ${_ATT_GRAPHQLS_DIR}/)
  # The names schema errors report, relative to graph/generated.
  list(TRANSFORM names PREPEND ../graphqls/)
  set(generated ${CMAKE_CURRENT_BINARY_DIR}/sources_data.cpp)
  add_custom_command(
    OUTPUT ${generated}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${generated} "-DFILES=${files}" "-DNAMES=${names}"
            -P ${_ATT_GRAPHQLS_DIR}/embed.cmake
    DEPENDS ${files} ${_ATT_GRAPHQLS_DIR}/embed.cmake
    COMMENT "Embedding the GraphQL schema sources"
    VERBATIM)
  set(${out_var} ${generated} PARENT_SCOPE)
endfunction()
