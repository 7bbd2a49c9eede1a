# atelier_qt_autogen(TARGET [UIC])
# Turns on moc for a target whose sources hold a Q_OBJECT class (or include
# their own .moc), and with UIC, uic for one that owns Designer forms. Both are
# off everywhere else, so that plain C and C++ targets never wait for them.
# Tests made with atelier_add_qtest() have moc already.
function(atelier_qt_autogen target)
    cmake_parse_arguments(ARG "UIC" "" "" ${ARGN})
    set_target_properties(${target} PROPERTIES AUTOMOC ON)
    if(ARG_UIC)
        set_target_properties(${target} PROPERTIES AUTOUIC ON)
    endif()
endfunction()
