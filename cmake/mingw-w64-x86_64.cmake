# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads),
# linking the C and C++ run times statically so that a program needs no DLL
# beside it. Test programs run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

# Libraries built by scripts/windows_deps.
if(NOT OSKEL_WINDOWS_DEPS)
  set(OSKEL_WINDOWS_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/prefix")
endif()
get_filename_component(OSKEL_WINDOWS_DEPS "${OSKEL_WINDOWS_DEPS}" ABSOLUTE)
set(OSKEL_WINDOWS_DEPS "${OSKEL_WINDOWS_DEPS}" CACHE PATH "Prefix of the Windows build's libraries")
# The windowed programs' libraries (cairo, pango, GTK 4 and the DLLs they ship).
if(NOT OSKEL_WINDOWS_WINDOWED_DEPS)
  set(OSKEL_WINDOWS_WINDOWED_DEPS "${CMAKE_CURRENT_LIST_DIR}/../build/windows-deps/windowed")
endif()
get_filename_component(OSKEL_WINDOWS_WINDOWED_DEPS "${OSKEL_WINDOWS_WINDOWED_DEPS}" ABSOLUTE)
set(OSKEL_WINDOWS_WINDOWED_DEPS "${OSKEL_WINDOWS_WINDOWED_DEPS}" CACHE PATH
  "Prefix of the Windows build's windowed libraries")

set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${OSKEL_WINDOWS_DEPS}" "${OSKEL_WINDOWS_WINDOWED_DEPS}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_LIBDIR} "${OSKEL_WINDOWS_DEPS}/lib/pkgconfig:${OSKEL_WINDOWS_WINDOWED_DEPS}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")

set(ZLIB_USE_STATIC_LIBS ON)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Wine runs the test programs (scripts/wine_run picks the private prefix).
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../scripts/wine_run")
