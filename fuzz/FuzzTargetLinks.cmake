# Links the executable of a fuzz target (fuzz/fuzz_<name>.cpp) with the code it drives: the decode of
# pictures is the decoder library's alone, without Qt, beside libjpeg whose own answers it checks;
# every other target drives the app.
function(orvanta_link_fuzz_target executable source)
    get_filename_component(name ${source} NAME_WE)
    if(name STREQUAL "fuzz_decode_image")
        find_package(JPEG REQUIRED)
        set_target_properties(${executable} PROPERTIES AUTOMOC OFF AUTORCC OFF AUTOUIC OFF)
        target_link_libraries(${executable} PRIVATE orvanta_decoder JPEG::JPEG)
    else()
        target_link_libraries(${executable} PRIVATE orvanta_app)
    endif()
endfunction()
