# Helpers shared by every folder's CMakeLists.txt.

# zarnok_test(<name> SOURCES <files...> LIBS <targets...>)
# One GoogleTest program; its cases become ctest tests. Every test runs with its own
# temporary XDG folders, headless SDL drivers and the build's folders in ZARNOK_TEST_RESOURCES,
# ZARNOK_TEST_FIXTURES and ZARNOK_TEST_OUTPUT (see tests/support/test_main.cpp).
function(zarnok_test name)
  cmake_parse_arguments(ZT "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${ZT_SOURCES})
  target_link_libraries(${name} PRIVATE ${ZT_LIBS} zarnok_test_main GTest::gmock)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST)
endfunction()
