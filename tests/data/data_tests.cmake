# Tests of what an installed system gets beside the program (data/): the
# desktop entry, the polkit action, the manual page checked against the
# program's help and stage lists, the bash completion and the journal message
# catalog. Label install. stage_lists prints the stage lists from the code,
# for the tests' one table of them (tests/stage_table.py).
add_executable(stage_lists ${CMAKE_CURRENT_LIST_DIR}/stage_lists.cpp)
target_link_libraries(stage_lists PRIVATE korvana_stages)

foreach(group DesktopEntryTest PolkitActionTest ManualPageTest)
  add_test(NAME install.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/data_test.py
                   $<TARGET_FILE:korvana-join> ${group})
  set_tests_properties(install.${group} PROPERTIES LABELS install TIMEOUT 120)
endforeach()
add_test(NAME install.CompletionTest
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/completion_test.sh korvana-join
                 ${PROJECT_SOURCE_DIR}/data/korvana-join.bash ${CMAKE_CURRENT_LIST_DIR}/completion_cases.sh)
set_tests_properties(install.CompletionTest PROPERTIES LABELS install TIMEOUT 60)
add_test(NAME install.CatalogTest
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/catalog_test.py)
set_tests_properties(install.CatalogTest PROPERTIES LABELS install TIMEOUT 120)
