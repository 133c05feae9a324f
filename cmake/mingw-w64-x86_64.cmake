# Cross build for Windows x86-64 with Debian's mingw-w64 (package g++-mingw-w64-x86-64-posix, the
# thread model that std::thread and thread_local need). Test executables run through wine.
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

# The C and C++ runtimes and winpthread are linked in, so an .exe runs without DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
# zlib from Debian's libz-mingw-w64-dev: its static libz.a, not the import library of the DLL.
set(ZLIB_USE_STATIC_LIBS ON)

# Debian's wine64 package installs the 64-bit loader as /usr/lib/wine/wine64; the wine package
# adds wrappers on PATH.
find_program(CHUNKVEIL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
find_program(CHUNKVEIL_WINE NAMES wine64 wine)
if(CHUNKVEIL_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${CHUNKVEIL_WINE})
endif()
