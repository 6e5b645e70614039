# Cross build for Linux on another processor with Debian's cross compilers
# (g++-aarch64-linux-gnu and the like); the tests run the program under
# qemu-user, with one build of the C library. SALES_TOTAL_CROSS_TRIPLET is
# the compiler's GNU triplet and SALES_TOTAL_CROSS_CPU qemu's name for the
# processor: aarch64-linux-gnu and aarch64, arm-linux-gnueabihf and arm.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES
    SALES_TOTAL_CROSS_TRIPLET SALES_TOTAL_CROSS_CPU)
if(NOT SALES_TOTAL_CROSS_TRIPLET OR NOT SALES_TOTAL_CROSS_CPU)
    message(FATAL_ERROR "set SALES_TOTAL_CROSS_TRIPLET and SALES_TOTAL_CROSS_CPU")
endif()

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${SALES_TOTAL_CROSS_CPU})

set(CMAKE_CXX_COMPILER ${SALES_TOTAL_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${SALES_TOTAL_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# One C library per run. The dynamic loader and libc.so.6 share private
# interfaces that change from one build to the next, but under -L the loader
# comes from the root given and the libraries from wherever its search finds
# them first: with Debian's multiarch libc6:ARCH installed, that is
# /lib/TRIPLET, another build than the cross compiler's loader, and the
# program may crash ("stack smashing detected" on ppc64el). So the search
# starts in the loader's own root: the cross compiler's where it is
# installed, otherwise the multiarch one. tests/one-libc checks it.
find_program(QEMU NAMES qemu-${SALES_TOTAL_CROSS_CPU})
if(QEMU)
    set(triplet ${SALES_TOTAL_CROSS_TRIPLET})
    if(EXISTS /usr/${triplet}/lib/libc.so.6)
        set(CMAKE_CROSSCOMPILING_EMULATOR
            "${QEMU};-L;/usr/${triplet};-E;LD_LIBRARY_PATH=/usr/${triplet}/lib")
    else()
        set(CMAKE_CROSSCOMPILING_EMULATOR
            "${QEMU};-L;/;-E;LD_LIBRARY_PATH=/lib/${triplet}:/usr/lib/${triplet}")
    endif()
endif()
