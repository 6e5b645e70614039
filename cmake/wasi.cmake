# Build for WebAssembly with WASI, with Debian's clang and its wasi-libc,
# libc++-14-dev-wasm32, libc++abi-14-dev-wasm32, libclang-rt-14-dev-wasm32
# and lld; the tests run the module under node's own WASI through
# tests/wasi-run.mjs, and under Bun's where it is installed.
set(CMAKE_SYSTEM_NAME WASI)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
# CMake 3.25 has no description of WASI; this folder's Platform/WASI.cmake is it.
list(APPEND CMAKE_MODULE_PATH "${CMAKE_CURRENT_LIST_DIR}")

set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_CXX_COMPILER_TARGET wasm32-wasi)

# A module has nothing to load at run time, and its symbol names are only
# weight in a page that carries it.
set(CMAKE_EXE_LINKER_FLAGS_RELEASE_INIT "-Wl,--strip-all")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# --no-warnings keeps node's notice that WASI is experimental off the
# program's standard error.
find_program(NODE NAMES node nodejs)
if(NODE)
    set(CMAKE_CROSSCOMPILING_EMULATOR
        "${NODE};--no-warnings;${CMAKE_CURRENT_LIST_DIR}/../tests/wasi-run.mjs")
endif()

# Bun, which the tests run the module under as well where it is found: the
# binary that npm ci puts in node_modules, since the bun package's own
# launcher is made by an install script, which .npmrc does not run.
find_program(SALES_TOTAL_BUN NAMES bun
    HINTS "${CMAKE_CURRENT_LIST_DIR}/../node_modules/@oven/bun-linux-x64/bin"
        "${CMAKE_CURRENT_LIST_DIR}/../node_modules/@oven/bun-linux-aarch64/bin")
