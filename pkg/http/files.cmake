# The static file server and the multipart/form-data reader.
add_library(att_http_files
  ${CMAKE_CURRENT_LIST_DIR}/fileserver.cpp
  ${CMAKE_CURRENT_LIST_DIR}/multipart.cpp)
target_link_libraries(att_http_files PUBLIC att_http_message att_errors)

att_test(NAME fileserver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/fileserver_test.cpp
         LIBS att_http_files att_test_support)
att_test(NAME multipart_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/multipart_test.cpp
         LIBS att_http_files)
