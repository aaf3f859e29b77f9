cmake_minimum_required(VERSION 3.16)
# Runs lupdate over the program's code folders.
#   MODE=update  refreshes the .ts files in place
#   MODE=check   runs it on copies in WORK_DIR and fails on any source text
#                that has no finished translation
set(not_scanned bench build docs resources samples scripts tests tools translations run)
file(GLOB entries RELATIVE ${SOURCE_DIR} ${SOURCE_DIR}/*)
set(folders)
foreach(entry ${entries})
    if(IS_DIRECTORY ${SOURCE_DIR}/${entry} AND NOT entry MATCHES "^(\\.|build)"
       AND NOT entry IN_LIST not_scanned)
        list(APPEND folders ${SOURCE_DIR}/${entry})
    endif()
endforeach()

set(failed FALSE)
foreach(ts ${TS_FILES})
    get_filename_component(name ${ts} NAME)
    if(MODE STREQUAL "check")
        file(MAKE_DIRECTORY ${WORK_DIR})
        configure_file(${ts} ${WORK_DIR}/${name} COPYONLY)
        set(target ${WORK_DIR}/${name})
    else()
        set(target ${ts})
    endif()
    execute_process(COMMAND ${LUPDATE} -silent -no-obsolete -locations none ${folders} -ts ${target}
                    RESULT_VARIABLE result)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "lupdate failed on ${name}")
    endif()
    if(MODE STREQUAL "check")
        file(READ ${target} text)
        # A ";" would split the entries of a CMake list.
        string(REPLACE ";" "," text "${text}")
        # An entry lupdate added or changed is "unfinished"; an empty one
        # shows nothing in place of the source text.
        string(REGEX MATCHALL "<source>[^<]*</source>([^<]|<[a-z]*comment>[^<]*</[a-z]*comment>)*<translation( type=\"unfinished\">|>)(</translation>|[^<]*<)"
               candidates "${text}")
        set(untranslated)
        foreach(entry ${candidates})
            if(entry MATCHES "type=\"unfinished\"" OR entry MATCHES "<translation></translation>$")
                list(APPEND untranslated "${entry}")
            endif()
        endforeach()
        list(LENGTH untranslated count)
        if(count GREATER 0)
            set(failed TRUE)
            message("${name}: ${count} source text(s) without a translation:")
            foreach(entry ${untranslated})
                string(REGEX REPLACE ".*<source>([^<]*)</source>.*" "\\1" source "${entry}")
                message("    ${source}")
            endforeach()
        endif()
    endif()
endforeach()
if(failed)
    message(FATAL_ERROR "Refresh with: cmake --build <build> --target update_translations, then translate the entries above")
endif()
