# Run by CPack once the files are staged, before the Debian packages are made
# (CPACK_PRE_BUILD_SCRIPTS): sets each package's Depends from its programs and
# libraries. Each component is staged in a folder of its own, named after it.
#
# dpkg-shlibdeps names the libraries and their packages as the release at hand
# calls them (libqt5core5a on Debian 12, libqt5core5t64 on Debian 13), with the
# minimum versions that their symbols files give. For Qt those minimums are not
# true: on armhf the symbols files say 5.5.0 for programs built against 5.15,
# which use that release's meta-object data and inline code. Qt keeps binary
# compatibility only from older to newer minor releases, and within one minor
# release both ways, so a program built against 5.15.x needs 5.15, any patch
# release. Every Qt library is therefore asked at the Qt release of the build
# (CPACK_ATELIER_QT_MINIMUM, major.minor), the same on every architecture and
# release; the other libraries keep the minimums that dpkg-shlibdeps gives.

# component_depends(FOLDER VARIABLE): the Depends of the files staged in FOLDER.
function(component_depends folder variable)
    file(GLOB_RECURSE files LIST_DIRECTORIES false "${folder}/*")
    set(programs)
    foreach(file IN LISTS files)
        # Links are not programs; the font rules' link leads out of the staging folder.
        if(IS_SYMLINK "${file}")
            continue()
        endif()
        # ELF programs and shared objects (e_type 2 or 3); object files are left out.
        file(READ "${file}" header LIMIT 18 HEX)
        if(header MATCHES "^7f454c46" AND header MATCHES "(02|03)00$")
            list(APPEND programs "${file}")
        endif()
    endforeach()
    if(NOT programs)
        return()
    endif()
    set(work "${CPACK_TOPLEVEL_DIRECTORY}/shlibdeps")
    file(REMOVE_RECURSE "${work}")
    file(WRITE "${work}/debian/control" "")
    execute_process(COMMAND dpkg-shlibdeps -O ${programs}
        WORKING_DIRECTORY "${work}"
        OUTPUT_VARIABLE output
        ERROR_VARIABLE errors
        RESULT_VARIABLE result
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "dpkg-shlibdeps failed: ${errors}")
    endif()
    string(REGEX REPLACE "^.*Depends=" "" depends "${output}")
    if(CPACK_ATELIER_QT_MINIMUM)
        string(REGEX REPLACE "(libqt5[a-z0-9-]+) \\([^)]*\\)" "\\1 (>= ${CPACK_ATELIER_QT_MINIMUM})"
            depends "${depends}")
    endif()
    set(${variable} "${depends}" PARENT_SCOPE)
endfunction()

foreach(component IN LISTS CPACK_COMPONENTS_ALL)
    string(TOUPPER "${component}" upper)
    component_depends("${CPACK_TEMPORARY_DIRECTORY}/${component}" depends)
    if(NOT depends)
        continue()
    endif()
    if(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS)
        string(APPEND depends ", ${CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS}")
    endif()
    set(CPACK_DEBIAN_${upper}_PACKAGE_DEPENDS "${depends}")
    message(STATUS "Depends of ${component}: ${depends}")
endforeach()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
