# The demo's screens are driven like the end-to-end journeys (the real app on the fake server's
# fixed port), and photographed with a small screen grabber on the same private X server.
add_executable(shell_GrabScreen ${CMAKE_CURRENT_LIST_DIR}/GrabScreen.cpp)
target_link_libraries(shell_GrabScreen PRIVATE Qt6::Gui)
if(TARGET shell_tst_DemoScreens)
    add_dependencies(shell_tst_DemoScreens orvanta shell_GrabScreen)
    target_compile_definitions(shell_tst_DemoScreens PRIVATE ORVANTA_GRAB_SCREEN="$<TARGET_FILE:shell_GrabScreen>")
    set_tests_properties(shell/tst_DemoScreens PROPERTIES LABELS "shell;e2e")
endif()

# Both drive the app on the fake server's one port: never at the same time, not even beside a run of
# another build or checkout on this machine. CTest keeps them apart within a build; run-isolated.sh
# takes the machine-wide lock, keeps it until the port is free again, and starts each test's own limit
# (ORVANTA_TEST_TIMEOUT: the end-to-end journeys' 900 s, the demo's 300 s) only once it holds the
# lock. CTest's limit covers the longest wait the lock allows (two end-to-end runs ahead) plus that
# own limit. A journey under a sanitizer on a busy machine outlasts Qt Test's five minutes per function.
set(ORVANTA_MACHINE_LOCK_WAIT 1800)
string(REGEX MATCH "^http://127\\.0\\.0\\.1:([0-9]+)" ORVANTA_FAKE_SERVER_URL "${ORVANTA_DEFAULT_SERVER_URL}")
set(ORVANTA_FAKE_SERVER_PORT "${CMAKE_MATCH_1}")
foreach(entry "shell/tst_EndToEnd|900" "shell/tst_DemoScreens|300")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 test)
    list(GET entry 1 own_limit)
    if(TEST ${test})
        math(EXPR ctest_limit "${ORVANTA_MACHINE_LOCK_WAIT} + ${own_limit} + 60")
        set_tests_properties(${test} PROPERTIES RESOURCE_LOCK fake_server_port TIMEOUT ${ctest_limit} ENVIRONMENT
            "ORVANTA_MACHINE_LOCK=/tmp/orvanta-fake-server-port.lock;ORVANTA_MACHINE_LOCK_WAIT=${ORVANTA_MACHINE_LOCK_WAIT};ORVANTA_TEST_TIMEOUT=${own_limit};ORVANTA_MACHINE_PORTS=${ORVANTA_FAKE_SERVER_PORT};QTEST_FUNCTION_TIMEOUT=900000")
    endif()
endforeach()
