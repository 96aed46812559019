# The Debian package inside the simulated Korvana client (tests/sim): the
# installed program, the roll-out play in deploy/ansible, and its role over
# SSH against fleets of simulated clients. They test the
# one korvana-join_*.deb in KORVANA_PACKAGE_DIR, so build it first
# (scripts/package; scripts/test runs them after it), and show as skipped
# where there is none, or where the client cannot be built (not root, no
# namespaces).
set(KORVANA_PACKAGE_DIR ${CMAKE_SOURCE_DIR}/build/package CACHE PATH
    "Where the package tests find korvana-join_*.deb")
foreach(test package_test ansible_test fleet_test)
  add_test(NAME package.${test}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/${test}.py ${KORVANA_PACKAGE_DIR})
  set_tests_properties(package.${test} PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600)
endforeach()
