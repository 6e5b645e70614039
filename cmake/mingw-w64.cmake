# Cross build for Windows with Debian's MinGW-w64 posix compilers; the tests
# run the .exe under wine. SALES_TOTAL_WINDOWS_CPU is x86_64 (the default) or
# i686, for 64-bit or 32-bit Windows.
set(SALES_TOTAL_WINDOWS_CPU x86_64 CACHE STRING "x86_64 or i686")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES SALES_TOTAL_WINDOWS_CPU)

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${SALES_TOTAL_WINDOWS_CPU})

set(triplet ${SALES_TOTAL_WINDOWS_CPU}-w64-mingw32)
set(CMAKE_CXX_COMPILER ${triplet}-g++-posix)
set(CMAKE_RC_COMPILER ${triplet}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# A static runtime, so that the one .exe runs without MinGW's DLLs beside it.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Debian's wine has no preloader to reserve its fixed addresses first. Its
# loader sits at 0x7d000000, and the kernel starts the loader's heap up to
# 1 GB above it at random; about one start in five thousand, the heap lies
# where wine then maps the shared user data, at 0x7ffe0000, and the program
# never runs ("failed to map the shared user data", status 1). Without
# randomisation the heap starts just after the loader, every time.
find_program(WINE NAMES wine wine64)
find_program(SETARCH NAMES setarch)
if(WINE AND SETARCH)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${SETARCH};-R;${WINE}")
elseif(WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${WINE}")
endif()
