# atelier_add_qtest(NAME name SOURCES files... LIBRARIES targets... [LABELS labels...]
#                   [RELAY_PORT] [TIMEOUT seconds])
# A QtTest executable registered with CTest. Tests run headless, and fail when
# Qt warns of a signal connection it could not make (tests/common/connectguard).
# RELAY_PORT: the test listens on the relay's port (cmake/RelayPortTests.cmake).
#
# In a cross build, CTest starts each test executable through the emulator
# (CMAKE_CROSSCOMPILING_EMULATOR), which suits tests of classes run in-process.
# A test labelled `blackbox` starts programs of its own, which would be target
# programs started without the emulator: such a test is not registered there.
# It runs from the host build instead, pointed at the target programs with
# ATELIER_TARGET_BIN_DIR and ATELIER_TARGET_EMULATOR (scripts/test-armhf).
# Its executable stays defined, left out of the default build, so that the
# caller's further settings on the target still apply.
function(atelier_add_qtest)
    cmake_parse_arguments(ARG "RELAY_PORT" "NAME;TIMEOUT" "SOURCES;LIBRARIES;LABELS" ${ARGN})
    find_package(Qt5 5.11 REQUIRED COMPONENTS Core Test)
    add_executable(${ARG_NAME} ${ARG_SOURCES})
    atelier_qt_autogen(${ARG_NAME})
    # connectguard (tests/common): a connection Qt could not make fails the test.
    target_link_libraries(${ARG_NAME} PRIVATE Qt5::Core Qt5::Test connectguard ${ARG_LIBRARIES})
    if(CMAKE_CROSSCOMPILING AND "blackbox" IN_LIST ARG_LABELS)
        set_target_properties(${ARG_NAME} PROPERTIES EXCLUDE_FROM_ALL ON)
        return()
    endif()
    if(ARG_RELAY_PORT)
        atelier_add_relay_port_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    else()
        add_test(NAME ${ARG_NAME} COMMAND ${ARG_NAME})
    endif()
    # A run with a skipped case and no failure is reported as skipped, not as
    # passed. The pattern is QtTest's totals line, so that a failure in the
    # same run is never hidden behind a skip.
    # Under the cross build's emulator a test is told so: what the process
    # holds, for one, is then the emulator's.
    set(environment "QT_QPA_PLATFORM=offscreen;QT_MESSAGE_PATTERN=")
    if(CMAKE_CROSSCOMPILING_EMULATOR)
        list(APPEND environment "ATELIER_UNDER_EMULATOR=1")
    endif()
    set_tests_properties(${ARG_NAME} PROPERTIES
        ENVIRONMENT "${environment}"
        SKIP_REGULAR_EXPRESSION "Totals: [0-9]+ passed, 0 failed, [1-9][0-9]* skipped")
    if(ARG_LABELS)
        set_tests_properties(${ARG_NAME} PROPERTIES LABELS "${ARG_LABELS}")
    endif()
    if(ARG_TIMEOUT)
        set_tests_properties(${ARG_NAME} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
    endif()
endfunction()

# The emulator as one command line, for the scripts that run the host build's
# black-box tests on this build's programs (ATELIER_TARGET_EMULATOR).
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " _atelier_emulator_line)
    set(ATELIER_TARGET_EMULATOR_LINE "${_atelier_emulator_line}" CACHE INTERNAL
        "Emulator command line for the programs of this build")
endif()
