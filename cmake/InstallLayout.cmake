# Where the install rules put things: object files under lib/<multiarch
# triplet> whatever the install prefix, as Debian lays them out. Included
# before GNUInstallDirs, which would otherwise choose plain lib.
# Install rules belong to the package atelier unless they name another
# component (the bench's, "bench", for atelier-bench): debian/rules installs
# each component into its package.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
        "Object code libraries (LIBDIR)")
endif()
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME atelier)
