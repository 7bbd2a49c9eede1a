# Debian packages for the architecture of the build, one per install component:
#   cpack -G DEB              (in a build tree: amd64 on the PC, armhf or arm64 in a cross build)
#   atelier         the deliverables: programs in /usr/bin, the coucou object
#                   file under the multiarch libdir (component "atelier", the default)
#   atelier-bench   the board bench: benchrun in /usr/bin, its helper and preload
#                   libraries in /usr/lib/<triplet>/atelier (component "bench",
#                   made when the bench is built)
# scripts/package builds them for each Debian release in a chroot of its own.
# packaging/ adds the manual pages, the service and the documents.
# Tools and tests have no install rules: they are not packaged.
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
set(ATELIER_MAINTAINER "atelier developers <atelier-devel@example.org>" CACHE STRING
    "Maintainer field of the packages: name <address>")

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
a system service, parloir.service); relevex and sondeat, which talk to an
XBee radio on /dev/ttyS0; guetteur, a serial frame monitor; lcdshow and
eclairage, for a 16x2 RGB character LCD on I2C bus 1; ebauche and salutfen,
two windows; and coucou.o, a console greeting to link against Qt Core.")
set(CPACK_DEBIAN_BENCH_DESCRIPTION
"simulated board to run the atelier programs on a PC
benchrun runs an unmodified program in a private mount namespace where
/dev/ttyS0 is a fresh pseudo-terminal with a simulated XBee module on the
other end, and, on request, where I2C bus 1 carries a simulated 16x2 RGB
character LCD module, drawn in the terminal or into a PNG picture. The
program never reaches the machine's own devices: on a PC /dev/ttyS0 is often
the system console. It also runs the programs on a board that lacks the
radio or the display.")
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
