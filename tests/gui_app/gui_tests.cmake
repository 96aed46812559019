# The window tests: in process, on the offscreen platform, with the program's
# launcher, whose stage child (this test program again) runs a fake runner in
# place of run_command, so that no stage ever runs here.
find_package(Qt5 5.15 REQUIRED COMPONENTS Widgets Test)

set(gui_test_dir ${CMAKE_CURRENT_LIST_DIR})

add_executable(gui_tests
  ${gui_test_dir}/test_main.cpp
  ${gui_test_dir}/look_test.cpp
  ${gui_test_dir}/Input_test.cpp
  ${gui_test_dir}/Ask_test.cpp
  ${gui_test_dir}/Progress_test.cpp
  ${gui_test_dir}/Result_test.cpp
  ${gui_test_dir}/Error_test.cpp
  ${gui_test_dir}/launcher_test.cpp
)
target_link_libraries(gui_tests PRIVATE korvana_gui Qt5::Test GTest::gtest)
target_include_directories(gui_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})  # stage_table.h
target_compile_definitions(gui_tests PRIVATE KORVANA_TESTS_MAKE_APPLICATION=1)
gtest_discover_tests(gui_tests
  PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 60
  DISCOVERY_TIMEOUT 60)

# start_gui_app and make_application make the application
# themselves, so their tests get a binary that makes none.
add_executable(gui_app_tests ${gui_test_dir}/test_main.cpp ${gui_test_dir}/gui_app_test.cpp
               ${gui_test_dir}/display_check_test.cpp)
target_link_libraries(gui_app_tests PRIVATE korvana_gui Qt5::Test GTest::gtest)
target_include_directories(gui_app_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})  # stage_table.h
target_compile_definitions(gui_app_tests PRIVATE KORVANA_TESTS_MAKE_APPLICATION=0)
gtest_discover_tests(gui_app_tests
  PROPERTIES LABELS gui ENVIRONMENT QT_QPA_PLATFORM=offscreen TIMEOUT 60
  DISCOVERY_TIMEOUT 60)
