# The HTTP server, router and CORS filter. Asio and Beast are compiled once, in
# beast_impl.cpp; everything that links att_http sees the separate-compilation macros.
set(_http_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(att_http
  ${_http_dir}/beast_impl.cpp ${_http_dir}/server.cpp ${_http_dir}/request_reader.cpp
  ${_http_dir}/request_target.cpp
  ${_http_dir}/router.cpp
  ${_http_dir}/cors.cpp ${_http_dir}/access.cpp)
target_compile_definitions(att_http PUBLIC BOOST_ASIO_SEPARATE_COMPILATION
                                           BOOST_BEAST_SEPARATE_COMPILATION)
target_link_libraries(att_http
  PUBLIC att_http_message att_workpool att_errors att_context Boost::headers Threads::Threads
  PRIVATE Boost::url att_log att_config att_text)

att_test(NAME http_router_test
  SOURCES ${_http_dir}/router_test.cpp ${_http_dir}/cors_test.cpp
          ${_http_dir}/request_target_test.cpp
  LIBS att_http att_test_support)
att_test(NAME http_server_test SOURCES ${_http_dir}/server_test.cpp
  LIBS att_http att_test_support att_log att_config)
att_test(NAME http_access_test SOURCES ${_http_dir}/access_test.cpp LIBS att_http att_config)
