// first-output - what the program writes before its first read, as the
// page's screen shows it once the module is ready: the module run with the
// page's answers to its WASI calls (standard input a terminal with nothing
// typed yet), stopped at its first read. The page shows these bytes while
// it loads, so that its first prompt is drawn with the page's text.
//
// Usage: node first-output.mjs < MODULE > OUTPUT

import { readFileSync } from "node:fs";

const ESUCCESS = 0, EBADF = 8, ESPIPE = 70;
const CHARACTER_DEVICE = 2;
const TERMINAL_RIGHTS = 0xffffffffn & ~((1n << 2n) | (1n << 5n));
const WAITING = Symbol("waiting for input");

const fail = why => {
    process.stderr.write(`first-output: ${why}\n`);
    process.exit(1);
};

const written = [];
let memory;
const view = () => new DataView(memory.buffer);
const iovecs = (at, count) => Array.from({ length: count }, (_, i) => new Uint8Array(memory.buffer,
    view().getUint32(at + 8 * i, true), view().getUint32(at + 8 * i + 4, true)));
const wasi = {
    environ_sizes_get(count, size) {
        view().setUint32(count, 0, true);
        view().setUint32(size, 0, true);
        return ESUCCESS;
    },
    environ_get() { return ESUCCESS; },
    fd_close(fd) { return fd <= 2 ? ESUCCESS : EBADF; },
    fd_fdstat_get(fd, at) {
        if (fd > 2) return EBADF;
        const v = view();
        v.setUint8(at, CHARACTER_DEVICE);
        v.setUint16(at + 2, 0, true);
        v.setBigUint64(at + 8, TERMINAL_RIGHTS, true);
        v.setBigUint64(at + 16, TERMINAL_RIGHTS, true);
        return ESUCCESS;
    },
    fd_read(fd) {
        if (fd !== 0) return EBADF;
        throw WAITING;
    },
    fd_seek(fd) { return fd <= 2 ? ESPIPE : EBADF; },
    fd_write(fd, iovs, count, at) {
        if (fd !== 1 && fd !== 2) return EBADF;
        // The page draws standard error in its own colour: text shown
        // before the module is ready is standard output's alone.
        if (fd === 2) fail("the program writes to standard error before its first read");
        let total = 0;
        for (const buffer of iovecs(iovs, count)) {
            written.push(Buffer.from(buffer));
            total += buffer.length;
        }
        view().setUint32(at, total, true);
        return ESUCCESS;
    },
    proc_exit(code) { fail(`the program ended (status ${code}) before its first read`); },
};

const instance = new WebAssembly.Instance(new WebAssembly.Module(readFileSync(0)),
    { wasi_snapshot_preview1: wasi });
memory = instance.exports.memory;
try {
    instance.exports._start();
    fail("the program returned before its first read");
} catch (stop) {
    if (stop !== WAITING) throw stop;
}
process.stdout.write(Buffer.concat(written));
