# End-to-end tests: the built korvana-join inside the simulated Korvana client
# (tests/sim). One ctest per group; a group exits 77, and shows as skipped,
# only where the client cannot be built (not root, no namespaces).

# Preloaded into korvana-join, it fails one posix_spawn set-up call.
add_library(spawn_fault MODULE ${CMAKE_CURRENT_LIST_DIR}/spawn_fault.cpp)
target_link_libraries(spawn_fault PRIVATE ${CMAKE_DL_LIBS})
foreach(group JoinTest EchoTest FailureTest RemovalTest RunnerContractTest StandInTest IsolationTest)
  add_test(NAME e2e.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/e2e_test.py
                   $<TARGET_FILE:korvana-join> ${group})
  set_tests_properties(e2e.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT KORVANA_SPAWN_FAULT_LIBRARY=$<TARGET_FILE:spawn_fault>)
endforeach()
# It compares /usr, /etc, /var, /opt and /run before and after, so nothing else
# may run beside it.
set_tests_properties(e2e.IsolationTest PROPERTIES RUN_SERIAL ON)

# The console under faults (host names, lost output, killed tools), its
# password prompt on a terminal and its refusal without root.
foreach(group HostNameTest LostOutputTest KilledJoinToolTest PasswordPromptTest RootTest)
  add_test(NAME e2e.console_faults.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/console_faults_test.py
                   $<TARGET_FILE:korvana-join> ${group})
  set_tests_properties(e2e.console_faults.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

if(KORVANA_GUI)
  # The wizard's start: no display, a platform without one, a resetting X
  # server with no session bus, no root. One ctest per group, so that they
  # run side by side.
  foreach(group NoDisplayTest PlatformTest ResettingServerTest RootTest)
    add_test(NAME e2e.WizardStartTest.${group}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/wizard_start_test.py
                     $<TARGET_FILE:korvana-join> ${group})
    set_tests_properties(e2e.WizardStartTest.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77
                         TIMEOUT 300)
  endforeach()
else()
  # The console-only build: no Qt, and a start without -i sent to the console.
  add_test(NAME e2e.ConsoleOnlyTest
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/console_only_test.py
                   $<TARGET_FILE:korvana-join>)
  set_tests_properties(e2e.ConsoleOnlyTest PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()

# Stop signals and the terminal while a stage runs.
foreach(group StopSignalTest JobControlTest TerminalTest)
  add_test(NAME e2e.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/signals_test.py
                   $<TARGET_FILE:korvana-join> ${group})
  set_tests_properties(e2e.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT KORVANA_SPAWN_FAULT_LIBRARY=$<TARGET_FILE:spawn_fault>)
endforeach()

# The run's record in the system journal: Debian's systemd-journald (and
# syslog-ng reading it) run inside the simulated client, and the real
# journalctl reads the entries back. The wizard's runs are driven on a virtual
# display.
foreach(group ConsoleJournalTest PasswordTest PasswordFormsTest ReasonTest StalledJournalTest StopRecordTest
              ClockStepTest CatalogTest SyslogNgTest WizardJournalTest)
  add_test(NAME e2e.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/journal_test.py
                   $<TARGET_FILE:korvana-join> ${group})
  set_tests_properties(e2e.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

# One run at a time: the machine lock, the wizard's run that outlives its
# window, and the second stop signal.
set(lock_groups ConsoleLockTest SecondSignalTest StalledReaderTest)
if(KORVANA_GUI)
  list(APPEND lock_groups WizardOutlivesTest WizardLockTest)
endif()
foreach(group ${lock_groups})
  add_test(NAME e2e.${group}
           COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/lock_test.py
                   $<TARGET_FILE:korvana-join> ${group})
  set_tests_properties(e2e.${group} PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
endforeach()

# The removal's ticket, with a real KDC: refused without one, got with -u
# into a private cache that the stages alone see and that does not outlive
# the run.
add_test(NAME e2e.TicketTest
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/ticket_test.py $<TARGET_FILE:korvana-join> TicketTest)
set_tests_properties(e2e.TicketTest PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 300)
