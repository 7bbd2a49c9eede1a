# Debian packages for the architecture of the build, one per install component:
#   cpack -G DEB              (in a build tree: amd64 on the PC, armhf or arm64 in a cross build)
#   atelier         the deliverables: programs in /usr/bin, the coucou object
#                   file under the multiarch libdir, and the relay's client
#                   parloir-client (component "atelier", the default)
#   atelier-bench   the board bench: benchrun in /usr/bin, its helper and preload
#                   libraries in /usr/lib/<triplet>/atelier (component "bench",
#                   made when the bench is built)
# scripts/package builds them for each Debian release in a chroot of its own.
# packaging/ adds the manual pages, the service and the documents.
# Tests and the other tools have no install rules: they are not packaged.
#
# Included before GNUInstallDirs: object files go under lib/<multiarch triplet>
# whatever the install prefix, as Debian lays them out.
#
# lintian: scripts/package runs it on every package, with the lintian of the
# package's release. It reports no error and no warning. A warning left on
# purpose would be listed here, with its reason, on a line of its own as
#   lintian-accept: TAG: reason
# (scripts/lintian-check fails on any other). Two notes of the informational
# level remain: binary-has-unneeded-section (.comment, the compilers' version
# strings, which strip keeps) and, from Debian 13's lintian,
# package-supports-alternative-init-but-no-init.d-script (parloir.service has
# no System V init script beside it: the boards' systems start with systemd);
# and, for atelier-bench, hardening-no-fortify-functions on libbench-i2c.so
# (bench/i2c/preload.c turns _FORTIFY_SOURCE off: it defines open, read and
# their checked variants itself, in place of the C library's).
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
        "Object code libraries (LIBDIR)")
endif()

# The Debian release the package is built on, as "+debNN": each release has its
# own package, linked against that release's libraries.
set(ATELIER_PACKAGE_SUFFIX "" CACHE STRING
    "Appended to the package version, e.g. +deb12 for a package built on Debian 12")
# The Maintainer field names whoever builds the packages, as Debian's own tools
# do (dch, dh_make): DEBFULLNAME and DEBEMAIL when they are set, otherwise the
# git identity of the source tree. The project has no address of its own to
# put there.
if(NOT DEFINED ATELIER_MAINTAINER)
    set(maintainer_name "$ENV{DEBFULLNAME}")
    set(maintainer_address "$ENV{DEBEMAIL}")
    find_program(ATELIER_GIT git)
    if(ATELIER_GIT AND (maintainer_name STREQUAL "" OR maintainer_address STREQUAL ""))
        execute_process(COMMAND "${ATELIER_GIT}" config user.name
            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE git_name
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        execute_process(COMMAND "${ATELIER_GIT}" config user.email
            WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}" OUTPUT_VARIABLE git_address
            OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
        if(maintainer_name STREQUAL "")
            set(maintainer_name "${git_name}")
        endif()
        if(maintainer_address STREQUAL "")
            set(maintainer_address "${git_address}")
        endif()
    endif()
    if(maintainer_name STREQUAL "" OR maintainer_address STREQUAL "")
        set(maintainer_name "unnamed builder")
        set(maintainer_address "nobody@invalid")
        message(STATUS "No maintainer for the packages: set ATELIER_MAINTAINER (\"name <address>\"), "
            "DEBFULLNAME and DEBEMAIL, or git's user.name and user.email")
    endif()
    set(ATELIER_MAINTAINER "${maintainer_name} <${maintainer_address}>")
endif()
set(ATELIER_MAINTAINER "${ATELIER_MAINTAINER}" CACHE STRING
    "Maintainer field of the packages, name <address>: whoever builds them")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME atelier)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}${ATELIER_PACKAGE_SUFFIX}")
# One package per component, each named and described on its own below.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL atelier)
if(ATELIER_WITH_BENCH)
    list(APPEND CPACK_COMPONENTS_ALL bench)
endif()
set(CPACK_DEBIAN_ATELIER_PACKAGE_NAME atelier)
set(CPACK_DEBIAN_BENCH_PACKAGE_NAME atelier-bench)
# Each description below starts with its package's own summary line; an empty
# common summary keeps CPack from putting another one in front of it.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_PACKAGE_CONTACT "${ATELIER_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ATELIER_MAINTAINER}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# A summary line, then one paragraph, wrapped under 80 columns as dpkg shows it.
set(CPACK_DEBIAN_ATELIER_DESCRIPTION
"programs for a Raspberry Pi board: chat relay, XBee, I2C display
Eight programs and one object file for a board's serial line, I2C bus and
network: parloir, a chat relay on TCP port 50885 with a status window (also
a system service, parloir.service), and parloir-client to chat through it;
relevex and sondeat, which talk to an XBee radio on /dev/ttyS0; guetteur, a
serial frame monitor; lcdshow and eclairage, for a 16x2 RGB character LCD on
I2C bus 1; ebauche and salutfen, two windows; and coucou.o, a console
greeting to link against Qt Core (with g++, pkgconf and qtbase5-dev).
MIT licence.")
# What linking coucou.o takes (man coucou): a C++ compiler, the pkg-config
# command for the link line (package pkgconf: Debian 12 and 13 keep pkg-config
# only as an empty package leading to it), and Qt Core's development files.
set(CPACK_DEBIAN_ATELIER_PACKAGE_SUGGESTS "g++, pkgconf, qtbase5-dev")
set(CPACK_DEBIAN_BENCH_DESCRIPTION
"simulated board to run the atelier programs on a PC
benchrun runs an unmodified program in a private mount namespace where
/dev/ttyS0 is a fresh pseudo-terminal with a simulated XBee module on the
other end, and, on request, where I2C bus 1 carries a simulated 16x2 RGB
character LCD module, drawn in the terminal or into a PNG picture. The
program never reaches the machine's own devices: on a PC /dev/ttyS0 is often
the system console. It also runs the programs on a board that lacks the
radio or the display. MIT licence.")
set(CPACK_DEBIAN_BENCH_PACKAGE_RECOMMENDS atelier)
# PT Sans Narrow, the face that packaging/fonts gives salutfen's greeting and
# parloir's status label in Debian, which has no Ubuntu Condensed.
set(CPACK_DEBIAN_ATELIER_PACKAGE_RECOMMENDS fonts-paratype)

# The package's architecture is the one the compiler targets, not the build machine's.
find_program(ATELIER_DPKG_ARCHITECTURE dpkg-architecture)
if(ATELIER_DPKG_ARCHITECTURE AND CMAKE_LIBRARY_ARCHITECTURE)
    execute_process(
        COMMAND "${ATELIER_DPKG_ARCHITECTURE}" -t "${CMAKE_LIBRARY_ARCHITECTURE}" -qDEB_HOST_ARCH
        OUTPUT_VARIABLE ATELIER_DEB_ARCHITECTURE
        OUTPUT_STRIP_TRAILING_WHITESPACE
        ERROR_QUIET)
endif()
if(ATELIER_DEB_ARCHITECTURE)
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${ATELIER_DEB_ARCHITECTURE}")
endif()

# Run-time dependencies (libc, libstdc++, the Qt libraries) from the programs
# themselves, with dpkg-shlibdeps, which reads the ARM programs of a cross
# build as well and finds their libraries among the installed multiarch packages.
# cmake/PackageDepends.cmake runs it before the package is made, and asks for
# the Qt release the programs were built against (see there); CPack's own run
# is the fallback of a CMake older than 3.19, which runs no such script.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
find_package(Qt5Core QUIET)
if(Qt5Core_FOUND)
    set(CPACK_ATELIER_QT_MINIMUM "${Qt5Core_VERSION_MAJOR}.${Qt5Core_VERSION_MINOR}")
endif()
set(CPACK_PRE_BUILD_SCRIPTS "${CMAKE_CURRENT_LIST_DIR}/PackageDepends.cmake")

include(CPack)
