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

# The roll-out's playbook and role pass ansible-lint's production profile
# (deploy/ansible/.ansible-lint). Its caches go to the build folder, not to
# the machine's home.
add_test(NAME package.ansible_lint
         COMMAND /bin/sh -c "command -v ansible-lint >/dev/null || { echo 'SKIPPED: no ansible-lint'; exit 77; }; exec ansible-lint --nocolor"
         WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/deploy/ansible)
set_tests_properties(package.ansible_lint PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "HOME=${CMAKE_BINARY_DIR}/ansible-lint-home")

# The role's module gives korvana-join-check a time limit of its own, and
# asks it again while a one-time password has not reached the server
# (driven directly, with stand-ins for the check; the built korvana-join
# hides the password in what the module says; no package needed). And its
# module for korvana_join_otp_host against a stand-in ipa with FreeIPA's
# refusals.
add_test(NAME package.preflight_limit_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/preflight_limit_test.py $<TARGET_FILE:korvana-join>)
set_tests_properties(package.preflight_limit_test PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 120)

# The role's module runs korvana-join (a stand-in) and reads its end as the
# program tells it: the refusal by its status, the stage from its record, the
# time limit's end of its session.
add_test(NAME package.module_run_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/module_run_test.py $<TARGET_FILE:korvana-join>)
set_tests_properties(package.module_run_test PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 120)

# The role's one list of settings (the module's OPTIONS) against its
# DOCUMENTATION, the role's defaults and the README; what the module takes
# from the program's manual against the manual and the built program. No
# package needed.
add_test(NAME package.role_rules_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/role_rules_test.py $<TARGET_FILE:korvana-join>)
set_tests_properties(package.role_rules_test PROPERTIES LABELS e2e SKIP_RETURN_CODE 77 TIMEOUT 120)

# The package's own tests (debian/tests) through autopkgtest's null runner,
# inside a throwaway simulated client.
add_test(NAME package.autopkgtest
         COMMAND ${CMAKE_CURRENT_LIST_DIR}/autopkgtest_test.sh ${KORVANA_PACKAGE_DIR})
set_tests_properties(package.autopkgtest PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600)

# The role's controller side against hostile hosts: the action plugin's
# reading of a host's state report (its shape, size and depth) and its time
# limit, with its SSH command stood in for; and the summary's printing of a
# host's texts. Needs ansible-core only.
# The plugin's stand-in host filters a crashed module's output with the
# built korvana-join.
add_test(NAME package.action_plugin_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/action_plugin_test.py $<TARGET_FILE:korvana-join>)
add_test(NAME package.summary_callback_test
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/summary_callback_test.py)
# The role's module for korvana_join_otp_host against a stand-in ipa with
# FreeIPA's refusals, and the module's private cache for a removal's ticket
# (need nothing).
add_test(NAME package.otp_module_test COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/otp_module_test.py)
add_test(NAME package.removal_ticket_test COMMAND /usr/bin/python3 ${CMAKE_CURRENT_LIST_DIR}/removal_ticket_test.py)
set_tests_properties(package.action_plugin_test package.summary_callback_test package.otp_module_test
                     package.removal_ticket_test PROPERTIES LABELS unit SKIP_RETURN_CODE 77 TIMEOUT 120)
