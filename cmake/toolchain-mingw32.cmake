# Cross-builds the 32-bit Windows DLL tervox-mt.dll with mingw-w64 (Debian's
# g++-mingw-w64-i686-posix). Boost.Asio and Boost.System are header-only and taken
# from the host's /usr/include.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER i686-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER i686-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Floating point in SSE2 registers, as on x86-64: the x87 unit's 80-bit
# intermediates would round times and coordinates differently.
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
# The DLL and the programs carry the compiler's runtime (libstdc++, libgcc,
# winpthread) inside, so that they run without the toolchain's own DLLs.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -static)
# CTest runs the test programs under wine where it is installed.
find_program(TERVOX_WINE wine)
if(TERVOX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${TERVOX_WINE})
endif()
set(Boost_INCLUDE_DIR /usr/include)
set(TERVOX_HEADER_ONLY_BOOST ON)
