# WebAssembly with the WASI system interface: one statically linked module,
# named as its runtimes expect.
set(WASI 1)
set(CMAKE_EXECUTABLE_SUFFIX .wasm)
