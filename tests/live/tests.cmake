# The socketio fuzz target's memory over many inputs: the target itself, with a Qt Test main.
add_executable(live_SocketIOHarnessMemory ${CMAKE_CURRENT_LIST_DIR}/SocketIOHarnessMemory.cpp
               ${CMAKE_CURRENT_LIST_DIR}/../../fuzz/fuzz_socketio.cpp)
target_link_libraries(live_SocketIOHarnessMemory PRIVATE orvanta_app Qt6::Test)
add_test(NAME live/SocketIOHarnessMemory COMMAND live_SocketIOHarnessMemory)
set_tests_properties(live/SocketIOHarnessMemory PROPERTIES LABELS live TIMEOUT 300)
set_property(GLOBAL APPEND PROPERTY ORVANTA_TESTS_live live_SocketIOHarnessMemory)
