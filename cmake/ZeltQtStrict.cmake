# zelt_qt_strict(<target>... [NO_CAST_FROM_ASCII])
#
# Stricter Qt string handling for a target's own sources (PRIVATE, so users
# of a library are not forced along): no implicit QString/QByteArray/QUrl
# conversions and QStringBuilder for '+'. NO_CAST_FROM_ASCII also makes every
# literal say how it is encoded (QStringLiteral, QLatin1String, tr()); add
# it where a library already complies.

include_guard(GLOBAL)

function(zelt_qt_strict)
    cmake_parse_arguments(Q "NO_CAST_FROM_ASCII" "" "" ${ARGN})
    foreach(target IN LISTS Q_UNPARSED_ARGUMENTS)
        target_compile_definitions(${target} PRIVATE
            QT_NO_CAST_TO_ASCII
            QT_NO_CAST_FROM_BYTEARRAY
            QT_NO_URL_CAST_FROM_STRING
            QT_USE_QSTRINGBUILDER)
        if(Q_NO_CAST_FROM_ASCII)
            target_compile_definitions(${target} PRIVATE QT_NO_CAST_FROM_ASCII)
        endif()
    endforeach()
endfunction()
