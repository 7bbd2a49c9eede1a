# Debian packages of the deliverables, for the architecture of the build:
#   cpack -G DEB              (in a build tree: amd64 on the PC, armhf in a cross build)
# Programs go to /usr/bin, the coucou object file under the multiarch libdir.
# Only the deliverables have install rules: bench, tools and tests are not packaged.
#
# Included before GNUInstallDirs: object files go under lib/<multiarch triplet>
# whatever the install prefix, as Debian lays them out.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
        "Object code libraries (LIBDIR)")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME atelier)
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "atelier developers <atelier@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_PACKAGE_DESCRIPTION "parloir (chat relay), relevex and sondeat (XBee radio), guetteur
(serial monitor), lcdshow and eclairage (RGB character LCD on I2C), ebauche
and salutfen (windows), and coucou.o, a console greeting to link against Qt Core.")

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
# themselves. dpkg-shlibdeps reads the armhf programs of a cross build as well
# and finds their libraries among the installed armhf packages of multiarch.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)

include(CPack)
