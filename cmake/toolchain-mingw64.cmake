# Cross-builds the 64-bit Windows DLL tervox-mt.dll (x86-64) with mingw-w64 (Debian's
# g++-mingw-w64-x86-64-posix), from the same sources as the 32-bit one. Boost.Asio and
# Boost.System are header-only and taken from the host's /usr/include.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# The DLL and the programs carry the compiler's runtime (libstdc++, libgcc,
# winpthread) inside, so that they run without the toolchain's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
# CTest runs the test programs under wine where its 64-bit half is installed,
# in a 64-bit prefix (scripts/wine64.sh).
find_program(wine_found wine)
if(wine_found AND EXISTS /usr/lib/wine/wine64)
  set(TERVOX_WINE ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine64.sh)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${TERVOX_WINE})
endif()
set(Boost_INCLUDE_DIR /usr/include)
set(TERVOX_HEADER_ONLY_BOOST ON)
