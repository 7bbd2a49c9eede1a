# Cross build for the board: 32-bit ARM, hard float (Debian's armhf, ARMv7).
#
#   cmake -S . -B build-armhf -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-armhf.cmake
#
# Needs Debian's cross compiler (crossbuild-essential-armhf), the armhf Qt
# development packages of multiarch (qtbase5-dev:armhf, libqt5serialport5-dev:armhf)
# and qemu-user-static, which CTest puts in front of every test it starts.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabihf)

set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabihf-g++)

# 32-bit ARM keeps a 32-bit time_t unless asked: without these, the clock
# cannot be read or converted after 19 January 2038.
set(CMAKE_C_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-D_TIME_BITS=64 -D_FILE_OFFSET_BITS=64")

# Multiarch puts the armhf libraries and headers beside the host's, under /usr.
# Libraries and headers come from there only; programs (moc, uic, rcc, which
# Qt's armhf CMake files place under /usr/lib/qt5/bin) stay the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${CMAKE_LIBRARY_ARCHITECTURE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No binfmt_misc is assumed: every ARM program is started through the emulator.
# "-L /" runs the programs on multiarch's armhf run-time (libc6:armhf, which the
# armhf Qt packages bring), loader and C library alike, as on a Debian board.
# The cross C library under /usr/arm-linux-gnueabihf is for linking only: its
# loader, paired with multiarch's C library of another build, crashes programs.
find_program(ATELIER_QEMU_ARM NAMES qemu-arm-static qemu-arm)
if(ATELIER_QEMU_ARM)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ATELIER_QEMU_ARM};-L;/")
endif()
