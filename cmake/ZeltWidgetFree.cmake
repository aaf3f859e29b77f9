# zelt_widget_free(<target>...)
#
# Marks libraries that must stay usable without a window (tests, command-line
# programs, fuzz targets). When the top-level directory has been read, every
# marked target's link closure is walked; configuring stops with the chain
# that pulled it in when Qt5::Widgets or Qt5::OpenGL turns up, directly or
# through another library, PUBLIC or PRIVATE.
#
# A new core library adds one line next to its add_library():
#     zelt_widget_free(zelt_mycore)

include_guard(GLOBAL)

set(ZELT_WIDGET_MODULES "^(Qt5?::(Widgets|OpenGL)|.*libQt5(Widgets|OpenGL)[.].*)$"
    CACHE INTERNAL "Link items a widget-free library must not reach")

function(zelt_widget_free)
    foreach(target IN LISTS ARGN)
        if(NOT TARGET ${target})
            message(FATAL_ERROR "zelt_widget_free: no target named ${target}")
        endif()
        set_property(GLOBAL APPEND PROPERTY ZELT_WIDGET_FREE_TARGETS ${target})
    endforeach()
endfunction()

# Link items of one property, with $<LINK_ONLY:...> unwrapped, other
# generator expressions dropped and directory markers (::@) removed.
function(_zelt_link_items out target property)
    get_target_property(raw ${target} ${property})
    set(items)
    if(raw)
        foreach(item IN LISTS raw)
            string(REGEX REPLACE "\\$<LINK_ONLY:([^>]*)>" "\\1" item "${item}")
            string(REGEX REPLACE "::@\\([^)]*\\)$" "" item "${item}")
            if(item MATCHES "^::@" OR item STREQUAL "")
                continue()
            endif()
            if(NOT item MATCHES "${ZELT_WIDGET_MODULES}")
                # Conditional items: checked as written, walked without the condition.
                string(GENEX_STRIP "${item}" stripped)
                if(NOT stripped STREQUAL item)
                    string(REGEX MATCH "Qt5?::(Widgets|OpenGL)" hidden "${item}")
                    set(item "${hidden}")
                endif()
            endif()
            if(NOT item STREQUAL "")
                list(APPEND items "${item}")
            endif()
        endforeach()
    endif()
    set(${out} "${items}" PARENT_SCOPE)
endfunction()

function(_zelt_check_widget_free)
    get_property(roots GLOBAL PROPERTY ZELT_WIDGET_FREE_TARGETS)
    list(REMOVE_DUPLICATES roots)
    set(failures)
    foreach(root IN LISTS roots)
        # Breadth-first over targets; each queue entry carries its chain.
        _zelt_link_items(direct ${root} LINK_LIBRARIES)
        _zelt_link_items(iface ${root} INTERFACE_LINK_LIBRARIES)
        set(queue)
        foreach(item IN LISTS direct iface)
            list(APPEND queue "${root} -> ${item}")
        endforeach()
        set(seen ${root})
        while(queue)
            list(POP_FRONT queue chain)
            string(REGEX REPLACE "^.* -> " "" item "${chain}")
            if(item MATCHES "${ZELT_WIDGET_MODULES}")
                list(APPEND failures "  ${chain}")
                continue()
            endif()
            if(NOT TARGET ${item})
                continue()
            endif()
            get_target_property(aliased ${item} ALIASED_TARGET)
            if(aliased)
                set(item ${aliased})
            endif()
            if(item IN_LIST seen)
                continue()
            endif()
            list(APPEND seen ${item})
            _zelt_link_items(next ${item} INTERFACE_LINK_LIBRARIES)
            foreach(n IN LISTS next)
                list(APPEND queue "${chain} -> ${n}")
            endforeach()
        endwhile()
    endforeach()
    if(failures)
        list(REMOVE_DUPLICATES failures)
        list(JOIN failures "\n" text)
        message(FATAL_ERROR "Widget-free libraries reach Widgets or OpenGL:\n${text}\n"
            "Keep widget code in a separate library that links the core, not the other way round.")
    endif()
endfunction()

# Once, after the whole tree has been read, so links added later count too.
get_property(_zelt_widget_free_deferred GLOBAL PROPERTY ZELT_WIDGET_FREE_DEFERRED)
if(NOT _zelt_widget_free_deferred)
    set_property(GLOBAL PROPERTY ZELT_WIDGET_FREE_DEFERRED TRUE)
    cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _zelt_check_widget_free)
endif()
