# Cross build for 64-bit boards: 64-bit ARM (Debian's arm64, ARMv8-A), the
# architecture of the 64-bit systems of the Raspberry Pi 3 and later.
#
#   cmake -S . -B build-arm64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-arm64.cmake
#
# Needs Debian's cross compiler (crossbuild-essential-arm64) and the arm64 Qt
# development packages of multiarch (qtbase5-dev:arm64, libqt5serialport5-dev:arm64);
# qemu-user-static to run what it builds. time_t and file offsets are 64 bits
# there already.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

# Multiarch puts the arm64 libraries and headers beside the host's, under /usr.
# Libraries and headers come from there only; programs (moc, uic, rcc) stay the host's.
set(CMAKE_FIND_ROOT_PATH /usr/${CMAKE_LIBRARY_ARCHITECTURE} /)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# As for armhf: every program is started through the emulator, on multiarch's
# arm64 run-time ("-L /"), with no binfmt_misc assumed.
find_program(ATELIER_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(ATELIER_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${ATELIER_QEMU_AARCH64};-L;/")
endif()
