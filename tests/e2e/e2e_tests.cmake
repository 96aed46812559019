# End-to-end tests: the built korvana-join inside the simulated Korvana client
# (tests/sim). One ctest per group; a group exits 77, and shows as skipped,
# only where the client cannot be built (not root, no namespaces).
foreach(group JoinTest EchoTest FailureTest RemovalTest RunnerContractTest IsolationTest)
  add_test(NAME e2e.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py
                   $<TARGET_FILE:korvana-join> ${group})
  set_tests_properties(e2e.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
# It compares /usr, /etc, /var, /opt and /run before and after, so nothing else
# may run beside it.
set_tests_properties(e2e.IsolationTest PROPERTIES RUN_SERIAL ON)
