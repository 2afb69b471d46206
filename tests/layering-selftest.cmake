# The layering check run over small trees it writes itself: a tree that keeps the layers passes,
# and each way of pointing up (any include form, a header by bare name or relative path, a GUI
# header in any spelling, a lower layer's class defined above, a widget or an SVG renderer among the
# picture decoders) fails naming file and line.
# Run as: cmake -DWORK_DIR=<scratch> -P layering-selftest.cmake
cmake_minimum_required(VERSION 3.25)

set(layering ${CMAKE_CURRENT_LIST_DIR}/layering.cmake)
set(qt ${WORK_DIR}/qt)

# A GUI module's headers in every spelling Qt installs them.
file(REMOVE_RECURSE ${WORK_DIR})
file(WRITE ${qt}/QtGui/QImage "")
file(WRITE ${qt}/QtGui/qimage.h "")
file(WRITE ${qt}/QtGui/QtGui "")
file(WRITE ${qt}/QtWidgets/QWidget "")
file(WRITE ${qt}/QtSvg/QSvgRenderer "")

# A tree that keeps the layers; `planted` adds one line to one file of it.
function(write_tree root planted_file planted_line)
    file(REMOVE_RECURSE ${root})
    file(WRITE ${root}/Orvanta/core/Dates.h "#pragma once\nclass Dates\n{\npublic:\n    static int today();\n};\n")
    file(WRITE ${root}/Orvanta/core/Dates.cpp
         "#include \"core/Dates.h\"\n#include \"Dates.h\"\n#include <QString>\n#include <QtCore/QString>\n#include <QtConcurrent/QtConcurrentRun>\n\nint Dates::today() { return 0; }\n")
    file(WRITE ${root}/Orvanta/live/Feed.h "#pragma once\n")
    file(WRITE ${root}/Orvanta/imaging/Decoder.h "#pragma once\n#include <QImage>\n")
    file(WRITE ${root}/Orvanta/imaging/Decoder.cpp
         "#include \"imaging/Decoder.h\"\n#include \"core/Dates.h\"\n#include <QtGui/QImage>\n")
    file(WRITE ${root}/Orvanta/ui/Registry.h "#pragma once\nclass Registry\n{\npublic:\n    int count() const;\n};\n")
    file(WRITE ${root}/Orvanta/ui/Registry.cpp
         "#include \"ui/Registry.h\"\n#include <core/Dates.h>\n#include \"imaging/Decoder.h\"\n#include <QImage>\n\nint Registry::count() const { return Dates::today(); }\n")
    file(WRITE ${root}/Orvanta/tasks/List.cpp "#include \"ui/Registry.h\"\n#include <QWidget>\n")
    file(WRITE ${root}/Orvanta/editor/Editor.h "#pragma once\n")
    file(WRITE ${root}/Orvanta/shell/MainView.h "#pragma once\nclass MainView\n{\n};\n")
    file(WRITE ${root}/Orvanta/shell/Screens.cpp
         "#include \"shell/MainView.h\"\n#include \"editor/Editor.h\"\n#include \"Registry.h\"\n")
    file(WRITE ${root}/main.cpp "#include \"shell/MainView.h\"\n")
    if(planted_file)
        file(APPEND ${root}/${planted_file} "${planted_line}\n")
    endif()
endfunction()

function(run_layering root out_result out_output)
    execute_process(COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} "-DGUI_HEADER_DIRS=${qt}/QtGui;${qt}/QtWidgets;${qt}/QtSvg"
                            -P ${layering}
                    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
    set(${out_result} ${result} PARENT_SCOPE)
    set(${out_output} "${output}" PARENT_SCOPE)
endfunction()

set(failures "")

write_tree(${WORK_DIR}/clean "" "")
run_layering(${WORK_DIR}/clean result output)
if(NOT result EQUAL 0)
    list(APPEND failures "a tree that keeps the layers failed:\n${output}")
endif()

# file | planted line | what the failure names after the file and line
set(cases
    "Orvanta/core/Dates.cpp|#include <shell/MainView.h>|a header of shell"
    "Orvanta/core/Dates.cpp|#include \"shell/MainView.h\"|a header of shell"
    "Orvanta/core/Dates.cpp|#  include <ui/Registry.h>|a header of ui"
    "Orvanta/core/Dates.cpp|#include <qimage.h>|a GUI header"
    "Orvanta/core/Dates.cpp|#include <QImage>|a GUI header"
    "Orvanta/core/Dates.cpp|#include \"QImage\"|a GUI header"
    "Orvanta/core/Dates.cpp|#include <QtGui/QImage>|a GUI header"
    "Orvanta/core/Dates.cpp|#include <QtGui>|a GUI header"
    "Orvanta/core/Dates.h|#include <QtWidgets/QWidget>|a GUI header"
    "Orvanta/core/Dates.cpp|#include \"imaging/Decoder.h\"|a header of imaging"
    "Orvanta/imaging/Decoder.cpp|#include \"ui/Registry.h\"|a header of ui"
    "Orvanta/imaging/Decoder.cpp|#include \"live/Feed.h\"|a header of live"
    "Orvanta/imaging/Decoder.cpp|#include <QWidget>|a GUI header beyond Qt Gui"
    "Orvanta/imaging/Decoder.h|#include <QtWidgets/QWidget>|a GUI header beyond Qt Gui"
    "Orvanta/imaging/Decoder.cpp|#include <QSvgRenderer>|a GUI header beyond Qt Gui"
    "Orvanta/ui/Registry.cpp|#include \"MainView.h\"|a header of shell"
    "Orvanta/ui/Registry.cpp|#include <MainView.h>|a header of shell"
    "Orvanta/ui/Registry.cpp|#include \"../shell/MainView.h\"|a header of shell"
    "Orvanta/ui/Registry.cpp|#include \"Editor.h\"|a header of editor"
    "Orvanta/tasks/List.cpp|#include \"editor/Editor.h\"|a header of editor"
    "main.cpp|#include \"ui/Registry.h\"|a header of ui"
    "Orvanta/shell/Screens.cpp|int Registry::count() const|defines Registry::count, declared in ui"
    "Orvanta/shell/Screens.cpp|std::shared_ptr<const Registry> Registry::app()|defines Registry::app, declared in ui")
set(index 0)
foreach(case IN LISTS cases)
    string(REPLACE "|" ";" fields "${case}")
    list(GET fields 0 file)
    list(GET fields 1 line)
    list(GET fields 2 named)
    math(EXPR index "${index} + 1")
    set(root ${WORK_DIR}/case${index})
    write_tree(${root} ${file} "${line}")
    run_layering(${root} result output)
    if(line MATCHES "^#")
        set(expected "${root}/${file}: ${line} (${named})")
    else()
        set(expected "${root}/${file}: ${named}")
    endif()
    string(FIND "${output}" "${expected}" at)
    if(result EQUAL 0 OR at EQUAL -1)
        list(APPEND failures "${file} with `${line}` was not named as `${expected}`:\n${output}")
    endif()
endforeach()

if(failures)
    list(JOIN failures "\n" shown)
    message(FATAL_ERROR "${shown}")
endif()
message(STATUS "The layering check names every planted fault")
