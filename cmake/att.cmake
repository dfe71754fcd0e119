# att_test(NAME name SOURCES a_test.cpp ... LIBS lib ...)
# Builds one GoogleTest binary and registers its tests with CTest. Tests labelled "db"
# need the private MariaDB that scripts/test starts (TEST_DB_* environment variables).
function(att_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main Threads::Threads)
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests ATT_TEST ON)
  set(props TIMEOUT 300)
  if(T_LABELS)
    # gtest_discover_tests cannot pass a list-valued property through, so several labels
    # become one ("e2e,db"); ctest -L takes a regular expression, so -L db still selects it.
    string(REPLACE ";" "," labels "${T_LABELS}")
    list(APPEND props LABELS "${labels}")
  endif()
  gtest_discover_tests(${T_NAME}
    DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    PROPERTIES ${props})
endfunction()
