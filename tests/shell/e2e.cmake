# The end-to-end test starts the application binary: build it first. Its time limit (long: a
# sign-out by 401 may wait for the 30-second health poll) is set with the machine lock in
# demo-screens.cmake.
if(TARGET shell_tst_EndToEnd)
    add_dependencies(shell_tst_EndToEnd orvanta)
    set_tests_properties(shell/tst_EndToEnd PROPERTIES LABELS "shell;e2e")
endif()
