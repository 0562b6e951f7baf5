# Cross build of the Windows programs with Debian's MinGW-w64 (the POSIX-threads compilers,
# which have std::thread). Each program is linked statically: one file, no DLL beside it.
#   cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE=scripts/mingw-w64.cmake
#         -DISP_HOST_IMAGEGEN=<native build>/host/isp-imagegen
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(triple x86_64-w64-mingw32)

find_program(CMAKE_C_COMPILER NAMES ${triple}-gcc-posix ${triple}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${triple}-g++-posix ${triple}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${triple}-windres)

# Libraries and packages come from the MinGW tree only, never from the Linux system. Qt for
# Windows, where it is installed, is added with -DISP_QT_WINDOWS=<Qt>/<version>/mingw_64 (and
# -DQT_HOST_PATH=<Qt for Linux of the same version> for its build tools).
set(CMAKE_FIND_ROOT_PATH /usr/${triple} ${ISP_QT_WINDOWS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# GCC 12 warns of overlapping copies inside std::string assignments that cannot overlap, and at
# -O3 of copies out of bounds or over-reads inside std::vector inserts that stay in bounds (a
# vector made from 8 bytes, then added to: firmware/signature.cpp's EncodeStatement).
set(CMAKE_CXX_FLAGS_INIT "-Wno-restrict -Wno-array-bounds -Wno-stringop-overread")
