# The demo's screens are driven like the end-to-end journeys (the real app on the fake server's
# fixed port), and photographed with a small screen grabber on the same private X server.
add_executable(shell_GrabScreen ${CMAKE_CURRENT_LIST_DIR}/GrabScreen.cpp)
target_link_libraries(shell_GrabScreen PRIVATE Qt6::Gui)
if(TARGET shell_tst_DemoScreens)
    add_dependencies(shell_tst_DemoScreens orvanta shell_GrabScreen)
    target_compile_definitions(shell_tst_DemoScreens PRIVATE ORVANTA_GRAB_SCREEN="$<TARGET_FILE:shell_GrabScreen>")
    set_tests_properties(shell/tst_DemoScreens PROPERTIES TIMEOUT 300 LABELS "shell;e2e")
endif()

# Both drive the app on the fake server's one port: never at the same time, not even beside a run of
# another build or checkout on this machine (run-isolated.sh takes the machine-wide lock). A journey
# under a sanitizer on a busy machine outlasts Qt Test's five minutes per function.
foreach(test shell/tst_EndToEnd shell/tst_DemoScreens)
    if(TEST ${test})
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK fake_server_port
                             ENVIRONMENT "ORVANTA_MACHINE_LOCK=/tmp/orvanta-fake-server-port.lock;QTEST_FUNCTION_TIMEOUT=900000")
    endif()
endforeach()
