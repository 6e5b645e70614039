// wasi-run - run a WASI program under node's own WASI, as a native process
// would run: the process's standard streams, environment and arguments are
// the program's, and its exit status is the process's. Bun's node:wasi runs
// it too.
//
// Usage: node --no-warnings wasi-run.mjs MODULE [ARG...]
//        bun wasi-run.mjs MODULE [ARG...]
//
// --no-warnings keeps node's notice that WASI is experimental off standard
// error, which is the program's.

import { readFile } from "node:fs/promises";
import { basename } from "node:path";
import { WASI } from "node:wasi";

const [module, ...args] = process.argv.slice(2);
if (!module) {
    process.stderr.write("usage: node --no-warnings wasi-run.mjs MODULE [ARG...]\n");
    process.exit(2);
}

// No preopened folder: the program is given no file but its three streams.
const wasi = new WASI({
    version: "preview1",
    args: [basename(module, ".wasm"), ...args],
    env: process.env,
    returnOnExit: true,
});
const compiled = await WebAssembly.compile(await readFile(module));
// wasiImport rather than getImportObject(), which node 18 and Bun lack.
const instance = await WebAssembly.instantiate(compiled,
    { wasi_snapshot_preview1: wasi.wasiImport });
process.exitCode = wasi.start(instance);
