include(GoogleTest)
# kx_add_test(NAME SOURCES a.cpp b.cpp [LIBS x y]): one GoogleTest executable,
# its cases registered with CTest one by one.
function(kx_add_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  kx_our_code(${name})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "KX_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
