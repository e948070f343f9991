# Cross-builds the Windows programs with mingw-w64 (Debian: g++-mingw-w64-x86-64-posix, whose posix
# thread model gives std::thread; the win32 variant lacks it). Used by tools/build-windows.sh:
#   cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake -DZOLVEX_BUILD_GUI=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(zolvex_mingw_prefix x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${zolvex_mingw_prefix}-gcc-posix)
set(CMAKE_CXX_COMPILER ${zolvex_mingw_prefix}-g++-posix)
set(CMAKE_RC_COMPILER ${zolvex_mingw_prefix}-windres)

# Headers and libraries (zlib from libz-mingw-w64-dev) of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${zolvex_mingw_prefix})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One .exe with no runtime DLLs beside it: the GCC runtime, libstdc++ and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Tests run the .exe files under Wine when no Windows is at hand.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(ZLIB_USE_STATIC_LIBS ON)

# A Qt 6 built for Windows (mingw) for the wizard: -DZOLVEX_WINDOWS_QT=<its prefix> with
# -DZOLVEX_BUILD_GUI=ON and -DQT_HOST_PATH=<a Qt 6 of this machine> for moc and rcc (Debian: /usr).
if(ZOLVEX_WINDOWS_QT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZOLVEX_WINDOWS_QT})
endif()
