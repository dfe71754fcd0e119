# The Debian package attendance-server: `cpack -G DEB` in a build tree after building the
# `server` target (scripts/package does both). The package holds only what is installed
# here; nothing else in the tree has install rules.
#
#   /usr/sbin/attendance-server                      the server
#   /usr/lib/systemd/system/attendance-server.service
#   /etc/default/attendance-server                   environment of the unit (conffile)
#   /usr/share/attendance-server/config.example.yaml every key, documented
#   /usr/share/attendance-server/schema.sql          tables and distance_v2 for a new database
#   /usr/share/attendance-server/not_found.png       served for photos that cannot be read
#   /usr/share/doc/attendance-server/                README.md, deploy.md
#   /usr/share/doc/attendance-server/playground/     licences and origin of the GraphQL
#                                                    page's files (built into the binary)
#
# postinst creates the system user "attendance", /var/lib/attendance-server and a first
# /etc/attendance-server/config.yaml with generated secrets (see packaging/postinst).

set(ATT_PACKAGE_VERSION "0.1.0" CACHE STRING "Version of the Debian package")

# cpack would otherwise build every target of the tree (tests, benchmarks) before
# installing; the package needs the server alone, which scripts/package builds first.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY TRUE)

set(_att_pkg ${CMAKE_CURRENT_LIST_DIR})
install(PROGRAMS $<TARGET_FILE:server> DESTINATION sbin RENAME attendance-server)
# CPACK_STRIP_FILES reaches install(TARGETS) only; the renamed copy is stripped here (the
# debug information stays in the build tree's bin/server).
if(CMAKE_STRIP)
  install(CODE "execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded
                  \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/sbin/attendance-server\"
                  COMMAND_ERROR_IS_FATAL ANY)")
endif()
install(FILES ${_att_pkg}/attendance-server.service DESTINATION lib/systemd/system)
install(FILES ${_att_pkg}/default DESTINATION /etc/default RENAME attendance-server)
install(FILES ${CMAKE_SOURCE_DIR}/config.example.yaml
              ${CMAKE_SOURCE_DIR}/db/schema.sql
              ${CMAKE_SOURCE_DIR}/assets/not_found.png
        DESTINATION share/attendance-server)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION share/doc/attendance-server)
# The page's scripts are built into the binary (graph/endpoint/CMakeLists.txt); their
# licences ask to travel with every copy.
set(_att_playground ${CMAKE_SOURCE_DIR}/assets/playground)
install(FILES ${_att_playground}/README.md DESTINATION share/doc/attendance-server/playground)
file(GLOB _att_playground_licences RELATIVE ${_att_playground} ${_att_playground}/*/LICENSE)
foreach(_licence ${_att_playground_licences})
  get_filename_component(_package ${_licence} DIRECTORY)
  install(FILES ${_att_playground}/${_licence}
          DESTINATION share/doc/attendance-server/playground/${_package})
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/docs/deploy.md DESTINATION share/doc/attendance-server)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME attendance-server)
set(CPACK_PACKAGE_VERSION ${ATT_PACKAGE_VERSION})
set(CPACK_PACKAGE_CONTACT "Attendance server maintainers <attendance@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "staff attendance server (GraphQL over HTTP and WebSocket)")
set(CPACK_PACKAGE_DESCRIPTION
    "Server side of a staff attendance service: staff sign in, check their distance to the\n\
office, clock in and out with selfies. GraphQL at /query (HTTP and WebSocket), a GraphQL\n\
page at /, stored photos at /img/. Records live in MySQL or MariaDB, photos on disk.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Shared libraries through dpkg-shlibdeps; adduser and openssl for postinst.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, openssl")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "mariadb-server | default-mysql-server, mariadb-client")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${_att_pkg}/postinst ${_att_pkg}/prerm ${_att_pkg}/postrm ${_att_pkg}/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/package)

include(CPack)
