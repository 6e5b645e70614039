# Cross build for Linux on another processor with Debian's cross compilers
# (g++-aarch64-linux-gnu and the like); the tests run the program under
# qemu-user with the cross compiler's libraries. SALES_TOTAL_CROSS_TRIPLET is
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

find_program(QEMU NAMES qemu-${SALES_TOTAL_CROSS_CPU})
if(QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${QEMU};-L;/usr/${SALES_TOTAL_CROSS_TRIPLET}")
endif()
