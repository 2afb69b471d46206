# Replays the seed corpus of every fuzz target (fuzz/fuzz_<name>.cpp over fuzz/corpus/<name>/) as an
# ordinary test, without libFuzzer.
set(ORVANTA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR}/../../fuzz)
include(${ORVANTA_FUZZ_DIR}/FuzzTargetLinks.cmake)
file(GLOB ORVANTA_FUZZ_TARGETS CONFIGURE_DEPENDS ${ORVANTA_FUZZ_DIR}/fuzz_*.cpp)
foreach(source ${ORVANTA_FUZZ_TARGETS})
    get_filename_component(target ${source} NAME_WE)
    string(REGEX REPLACE "^fuzz_" "" name ${target})
    add_executable(replay_${name} ${source} ${ORVANTA_FUZZ_DIR}/ReplayMain.cpp)
    orvanta_link_fuzz_target(replay_${name} ${source})
    add_test(NAME core/replay_${name} COMMAND replay_${name} ${ORVANTA_FUZZ_DIR}/corpus/${name})
    set_tests_properties(core/replay_${name} PROPERTIES LABELS core TIMEOUT 300)
    set_property(GLOBAL APPEND PROPERTY ORVANTA_TESTS_core replay_${name})
endforeach()

