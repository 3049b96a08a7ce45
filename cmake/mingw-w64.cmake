# Cross-building the Windows programs on Linux with Debian's mingw-w64 (the posix-threads g++,
# so std::thread and std::mutex work) into static executables that need no DLL beside them.
# The tests run under wine, which CMake uses as the emulator.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(NORVALE_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${NORVALE_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${NORVALE_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${NORVALE_MINGW}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${NORVALE_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The C and C++ runtimes and winpthreads linked in: a program runs from any folder on its own.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(NORVALE_WINE NAMES wine wine64 wine-stable)
if(NORVALE_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${NORVALE_WINE})
endif()
# The test lists are asked of the programs when ctest runs, so building needs no wine.
set(CMAKE_GTEST_DISCOVER_TESTS_DISCOVERY_MODE PRE_TEST)
