# Test helpers. Every tests/**/<Name>Test.cpp becomes its own executable; each
# GoogleTest case runs in its own process under ctest (the engines are
# process-wide singletons) with a private HOME, XDG dirs and working directory
# made by the shared test main (tests/support/TestMain.cpp).
find_package(GTest REQUIRED)
include(GoogleTest)

# vellora_add_gtest(<target> SOURCES ... [LIBS ...] [LABELS ...] [NO_APPLICATION] [XVFB]
#                   [XVFB_SCREEN <width>x<height>])
#   LABELS: ctest labels of every case of the executable (select them with
#   ctest -L, leave them out with -LE).
#   NO_APPLICATION: the test main creates no QApplication (for code that must
#   run before one exists).
#   XVFB: each process runs under its own Xvfb server on the xcb platform (real
#   focus, pointer position and hover) instead of the offscreen platform.
#   XVFB_SCREEN: the Xvfb screen's size (1280x1024 otherwise); implies XVFB.
function(vellora_add_gtest target)
  cmake_parse_arguments(ARG "NO_APPLICATION;XVFB" "XVFB_SCREEN" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  if(ARG_NO_APPLICATION)
    target_link_libraries(${target} PRIVATE vellora_test_main_noapp)
  else()
    target_link_libraries(${target} PRIVATE vellora_test_main)
  endif()
  target_link_libraries(${target} PRIVATE vellora_test_support ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  # Icons and style sheets are read from build/tests/data, a link to the copy beside the program.
  add_dependencies(${target} vellora_data)
  set(platform offscreen)
  if(ARG_XVFB OR ARG_XVFB_SCREEN)
    # The launcher serves the test discovery as well as every test run.
    set(launcher ${PROJECT_SOURCE_DIR}/tests/support/run-under-xvfb.sh)
    if(ARG_XVFB_SCREEN)
      list(APPEND launcher --screen=${ARG_XVFB_SCREEN})
    endif()
    set_target_properties(${target} PROPERTIES CROSSCOMPILING_EMULATOR "${launcher}")
    set(platform xcb)
  endif()
  set(labels)
  if(ARG_LABELS)
    set(labels LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${target}."
    DISCOVERY_TIMEOUT 120
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=${platform}" TIMEOUT 600 ${labels})
endfunction()
