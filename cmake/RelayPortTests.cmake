# Black-box tests that start the program, which listens on the relay's port
# 50885 (or on 50886 beside it, the reference relay's). In-process relay tests
# need none of this: their relay listens on a free port of its own. Where the user who configures may make network namespaces
# (root, as in CI), each such test runs in one of its own with only loopback up
# (scripts/lib/private-loopback), so that they run side by side; elsewhere
# they share the machine's loopback one at a time (a CTest resource lock), and
# the port must be free. The tests are then to be run by the same user.
set(_atelier_own_network_default OFF)
execute_process(COMMAND unshare -n true RESULT_VARIABLE _atelier_unshare_status
    OUTPUT_QUIET ERROR_QUIET)
if(_atelier_unshare_status EQUAL 0)
    set(_atelier_own_network_default ON)
endif()
option(ATELIER_TESTS_OWN_NETWORK
    "Run each test that listens on the relay's port in a network namespace of its own (needs root)"
    ${_atelier_own_network_default})

# atelier_add_relay_port_test(NAME name COMMAND command...): add_test for a test
# that listens on the relay's port. A COMMAND that starts with a target of this
# build runs through the cross build's emulator, as add_test does it.
function(atelier_add_relay_port_test)
    cmake_parse_arguments(ARG "" "NAME" "COMMAND" ${ARGN})
    if(NOT ATELIER_TESTS_OWN_NETWORK)
        add_test(NAME ${ARG_NAME} COMMAND ${ARG_COMMAND})
        set_tests_properties(${ARG_NAME} PROPERTIES RESOURCE_LOCK port-50885)
        return()
    endif()
    list(GET ARG_COMMAND 0 program)
    if(TARGET ${program})
        list(REMOVE_AT ARG_COMMAND 0)
        list(INSERT ARG_COMMAND 0 ${CMAKE_CROSSCOMPILING_EMULATOR} "$<TARGET_FILE:${program}>")
    endif()
    add_test(NAME ${ARG_NAME}
        COMMAND "${PROJECT_SOURCE_DIR}/scripts/lib/private-loopback" ${ARG_COMMAND})
endfunction()
