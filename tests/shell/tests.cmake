# The single-instance test drives a second real process: a small peer built from the same library.
add_executable(shell_SingleInstancePeer ${CMAKE_CURRENT_LIST_DIR}/SingleInstancePeer.cpp)
target_link_libraries(shell_SingleInstancePeer PRIVATE orvanta_app)
if(TARGET shell_tst_SingleInstance)
    add_dependencies(shell_tst_SingleInstance shell_SingleInstancePeer)
    target_compile_definitions(shell_tst_SingleInstance PRIVATE
        ORVANTA_SINGLE_INSTANCE_PEER="$<TARGET_FILE:shell_SingleInstancePeer>")
endif()
