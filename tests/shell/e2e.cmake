# The end-to-end test starts the application binary: build it first, and give it time (a sign-out
# by 401 may wait for the 30-second health poll).
if(TARGET shell_tst_EndToEnd)
    add_dependencies(shell_tst_EndToEnd orvanta)
    set_tests_properties(shell/tst_EndToEnd PROPERTIES TIMEOUT 900 LABELS "shell;e2e")
endif()
