# Tests of the simulated client's own parts: the fake system journal, alone
# (any user) and run by korvana-sim --system-journal (root and namespaces;
# exits 77, and shows as skipped, where the client cannot be built).
foreach(group FakeJournaldTest SystemJournalTest)
  add_test(NAME sim.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/fake_journald_test.py ${group})
  set_tests_properties(sim.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()
