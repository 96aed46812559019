# The pre-flight check: unit tests of its parts (label unit) and the program
# against a simulated domain of real servers in a network namespace (label
# e2e; exits 77, and shows as skipped, without root, namespaces or the
# server packages).
add_executable(preflight_tests
  ${CMAKE_CURRENT_LIST_DIR}/check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/child_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/domain_dns_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/directory_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kdc_place_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/kdc_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/keytab_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/krb5_conf_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/last_run_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/local_checks_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/options_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ports_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/preflight_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/removal_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resolver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/services_check_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/state_test.cpp
)
target_link_libraries(preflight_tests PRIVATE korvana_preflight korvana_stages GTest::gtest_main)
target_include_directories(preflight_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)  # scratch_folder.h
gtest_discover_tests(preflight_tests PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)
# Whoever builds the core's unit tests (the sanitizer build builds only
# those) builds these too, so that every test labelled unit exists.
add_dependencies(core_tests preflight_tests)

# The ids of each run's checks, as the code lists them, for the tests of
# the manual page and of the simulated domain.
add_executable(check_lists ${CMAKE_CURRENT_LIST_DIR}/check_lists.cpp)
target_link_libraries(check_lists PRIVATE korvana_checks)

add_test(NAME e2e.preflight.DomainTest
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/domain_test.py $<TARGET_FILE:korvana-join-check>
                 $<TARGET_FILE:check_lists> $<TARGET_FILE:korvana-join>)
set_tests_properties(e2e.preflight.DomainTest PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)

# Its manual page and bash completion (label install).
add_test(NAME install.CheckManualPageTest
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/manual_page_test.py $<TARGET_FILE:korvana-join-check>
                 $<TARGET_FILE:check_lists>)
add_test(NAME install.CheckCompletionTest
         COMMAND bash ${PROJECT_SOURCE_DIR}/tests/data/completion_test.sh korvana-join-check
                 ${PROJECT_SOURCE_DIR}/data/korvana-join-check.bash ${CMAKE_CURRENT_LIST_DIR}/completion_cases.sh)
set_tests_properties(install.CheckManualPageTest install.CheckCompletionTest PROPERTIES LABELS install TIMEOUT 60)

# The program from the built package, unpacked and run without root against
# the simulated domain (label package; skipped without a package).
set(KORVANA_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/build/package CACHE PATH
    "Where the package tests find korvana-join_*.deb")
add_test(NAME package.preflight.UnpackedCheckTest
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/package_test.py ${KORVANA_PACKAGE_DIR}
                 $<TARGET_FILE:check_lists>)
set_tests_properties(package.preflight.UnpackedCheckTest PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 300)
