# The layers of the tree, enforced by the build.
#
# Every source spells its includes from the repository root ("pkg/log/log.h"), but no
# target sees the whole root. att_apply_layers(), called once after every folder has been
# added, gives each target of the tree one include directory that holds only its own
# folder (a link under build/include/), so a target can include the headers of its own
# folder and of the targets it links, and nothing else: an include that runs to a folder
# the target does not link fails to compile. The links themselves are checked against the
# table below at configure time, so adding a forbidden dependency fails the configuration
# with the rule it breaks.
#
# Layers, from the bottom (docs/architecture.md draws them):
#   text        lib/graphql/text              UTF-8, JSON text, base64, PEM; the standard library only
#   engine      lib/graphql                   the GraphQL engine; knows nothing of this service
#   pkg         pkg/*                         host pieces: config, log, HTTP, database, JWT, ...
#   schema      graphqls                      the service's schema sources
#   model       graph/model                   the model records
#   staff       internal/staff                the login service
#   attendance  internal/transabsensi         the attendance service
#   graph       graph/generated, graph/resolver, graph/endpoint
#   server      server                        the process
#   testing     tests, bench, fuzz            may use everything
# Unit tests beside the code keep the rules of their folder, and may also use tests/support
# (except the engine's, which stay inside the engine).

set(_ATT_LAYER_PREFIXES
  "lib/graphql/text=text"
  "lib/graphql=engine"
  "pkg=pkg"
  "graphqls=schema"
  "graph/model=model"
  "internal/staff=staff"
  "internal/transabsensi=attendance"
  "graph=graph"
  "server=server"
  "tests=testing"
  "bench=testing"
  "fuzz=testing")

set(_ATT_ALLOWED_text text)
set(_ATT_ALLOWED_engine engine text)
set(_ATT_ALLOWED_pkg pkg text)
set(_ATT_ALLOWED_schema schema engine text)
set(_ATT_ALLOWED_model model pkg text)
set(_ATT_ALLOWED_staff staff model pkg text)
set(_ATT_ALLOWED_attendance attendance model pkg text)
set(_ATT_ALLOWED_graph graph staff attendance model schema pkg engine text)
set(_ATT_ALLOWED_server server graph staff attendance model schema pkg engine text)
set(_ATT_ALLOWED_testing testing server graph staff attendance model schema pkg engine text)

# The layer of a folder relative to the root (longest matching prefix), or "" outside them.
function(_att_layer_of rel out)
  set(best "")
  set(best_len 0)
  foreach(entry ${_ATT_LAYER_PREFIXES})
    string(REPLACE "=" ";" pair "${entry}")
    list(GET pair 0 prefix)
    list(GET pair 1 layer)
    string(LENGTH "${prefix}" len)
    if(rel STREQUAL prefix OR rel MATCHES "^${prefix}/")
      if(len GREATER best_len)
        set(best ${layer})
        set(best_len ${len})
      endif()
    endif()
  endforeach()
  set(${out} "${best}" PARENT_SCOPE)
endfunction()

function(_att_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    _att_collect_targets(${sub} more)
    list(APPEND targets ${more})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The include directory that shows exactly the folder `rel`.
function(_att_folder_include rel out)
  string(REPLACE "/" "__" key "${rel}")
  set(root ${CMAKE_BINARY_DIR}/include/${key})
  set(link ${root}/${rel})
  if(NOT IS_SYMLINK ${link})
    get_filename_component(parent ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${rel} ${link} SYMBOLIC)
  endif()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# The tree's own targets that `target` links directly.
function(_att_own_links target out)
  get_target_property(type ${target} TYPE)
  set(items "")
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(direct ${target} LINK_LIBRARIES)
    if(direct)
      list(APPEND items ${direct})
    endif()
  endif()
  get_target_property(iface ${target} INTERFACE_LINK_LIBRARIES)
  if(iface)
    list(APPEND items ${iface})
  endif()
  set(own "")
  foreach(item ${items})
    string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" item "${item}")
    if(TARGET ${item})
      get_target_property(imported ${item} IMPORTED)
      if(NOT imported)
        list(APPEND own ${item})
      endif()
    endif()
  endforeach()
  list(REMOVE_DUPLICATES own)
  set(${out} ${own} PARENT_SCOPE)
endfunction()

function(att_apply_layers)
  _att_collect_targets(${CMAKE_SOURCE_DIR} targets)
  set(broken "")
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY|INTERFACE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source_dir})
    _att_layer_of("${rel}" layer)
    if(layer STREQUAL "")
      continue()
    endif()

    _att_folder_include("${rel}" include_dir)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_include_directories(${target} INTERFACE ${include_dir})
    elseif(type STREQUAL "EXECUTABLE")
      target_include_directories(${target} PRIVATE ${include_dir})
    else()
      target_include_directories(${target} PUBLIC ${include_dir})
    endif()

    set(allowed ${_ATT_ALLOWED_${layer}})
    get_target_property(is_test ${target} ATT_TEST)
    if(is_test AND NOT layer STREQUAL "engine")
      list(APPEND allowed testing)
    endif()
    _att_own_links(${target} links)
    foreach(dep ${links})
      get_target_property(dep_dir ${dep} SOURCE_DIR)
      file(RELATIVE_PATH dep_rel ${CMAKE_SOURCE_DIR} ${dep_dir})
      _att_layer_of("${dep_rel}" dep_layer)
      if(dep_layer STREQUAL "")
        continue()
      endif()
      if(NOT dep_layer IN_LIST allowed)
        list(APPEND broken "${target} (${rel}, layer ${layer}) links ${dep} (${dep_rel}, layer ${dep_layer})")
      endif()
    endforeach()
  endforeach()
  if(broken)
    list(JOIN broken "\n  " text)
    message(FATAL_ERROR "layering: a target links a layer above it or beside it "
                        "(cmake/layers.cmake has the rules):\n  ${text}")
  endif()
endfunction()
