# Test helpers. Every tests/**/<Name>Test.cpp becomes its own executable; each
# GoogleTest case runs in its own process under ctest (the engines are
# process-wide singletons) with a private HOME, XDG dirs and working directory
# made by the shared test main (tests/support/TestMain.cpp).
find_package(GTest REQUIRED)
include(GoogleTest)

# vellora_add_gtest(<target> SOURCES ... [LIBS ...] [NO_APPLICATION])
#   NO_APPLICATION: the test main creates no QApplication (for code that must
#   run before one exists).
function(vellora_add_gtest target)
  cmake_parse_arguments(ARG "NO_APPLICATION" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_NO_APPLICATION)
    target_link_libraries(${target} PRIVATE vellora_test_main_noapp)
  else()
    target_link_libraries(${target} PRIVATE vellora_test_main)
  endif()
  target_link_libraries(${target} PRIVATE vellora_test_support ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT 600)
endfunction()
