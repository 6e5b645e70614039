#!/usr/bin/env python3
"""Tests for sales-total, run against the built program.

Usage: sales_total_test.py [--stdlib NAME] [--system NAME] [--runtime NAME] [unittest args]
       -- COMMAND...

COMMAND is the program to test, with whatever must run it (an emulator such
as wine, or valgrind; for WASI, the runtime that --runtime names) in front.
The driver stays in Python so that the same checks run unchanged against
every toolchain's binary, native or not.
"""

import argparse
import concurrent.futures
import os
import pty
import random
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

DAYS = 5
PROMPTS = b"".join(b"Enter the sales for day %d: " % day for day in range(DAYS))
RESULT = b"The total sales are $"

# Set from the command line in main().
COMMAND = []
STDLIB = "libstdc++"
SYSTEM = "Linux"
# The WASI runtime that runs the module: node or bun.
RUNTIME = "node"
MEMORY_LIMIT = False
BIG_ENDIAN = False
EMULATED = False
SANITIZED = False
SOURCE = ""
# The cores this process may run on, which under taskset are fewer than
# the machine has.
JOBS = (len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity")
        else os.cpu_count() or 2)

# Generous, because the program may run under valgrind or wine.
TIMEOUT = 60


def newline():
    # Windows writes the program's one line break in text mode.
    return b"\r\n" if SYSTEM == "Windows" else b"\n"


def run(stdin, args=()):
    return subprocess.run(COMMAND + list(args), input=stdin, capture_output=True,
                          timeout=TIMEOUT)


def read_until(fd, want, timeout):
    """Reads from fd until it has as many bytes as want, the end, or the timeout."""
    got = b""
    deadline = time.monotonic() + timeout
    while len(got) < len(want):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([fd], [], [], left)[0]:
            break
        chunk = os.read(fd, 4096)
        if not chunk:
            break
        got += chunk
    return got


def output(total):
    return PROMPTS + RESULT + total.encode() + newline()


def double_max(sign=""):
    return sign + str(int(sys.float_info.max)) + ".00"


# Each row: name, bytes on standard input, the total as printed. Where the
# total is given per standard library, it rests on that library's scanning of
# numbers, which the program leaves to the platform; under WASI, libc++
# leaves it to wasi-libc's strtod and printf, which the key "WASI" stands for
# where they differ from a native libc++ build's.
CASES = [
    ("worked example", b"100\n200.5\n0\n50.25\n75\n", "425.75"),
    ("whole total gets two zero decimals", b"1\n2\n3\n4\n5\n", "15.00"),
    ("zero total", b"0\n0\n0\n0\n0\n", "0.00"),
    ("all on one line", b"1 2 3 4 5\n", "15.00"),
    ("tabs and CR LF are blanks", b"1\t2\r\n3\r\n\r\n4\v5\f", "15.00"),
    ("negatives are summed", b"-1\n-1\n-1\n-1\n-1\n", "-5.00"),
    ("rounded only at the end", b"0.004\n0.004\n0.004\n0.004\n0.004\n", "0.02"),
    ("exponent", b"1e2\n0\n0\n0\n0\n", "100.00"),
    ("exponent forms", b"1E2 2.5e-1 +1e+1 .5 -0.25E1\n", "108.25"),
    # 0.125 and 0.375 are exact in binary: ties to even give 0.12 and 0.38,
    # where ties away from zero would give 0.13, and cutting off 0.37.
    ("exact halfway cents round to even, down", b"0.125\n0\n0\n0\n0\n", "0.12"),
    ("exact halfway cents round to even, up", b"0.125 0.25\n0\n0\n0\n", "0.38"),
    ("halfway below in binary", b"2.675\n0\n0\n0\n0\n", "2.67"),
    ("large total in full", b"1e20\n0\n0\n0\n0\n", "100000000000000000000.00"),
    ("each addition rounds to double",
     b"10000000000000000\n1\n1\n0\n0\n", "10000000000000000.00"),
    # Each total lies within a rounding of a halfway cent, so adding the
    # same amounts in any other order (pairs, lanes of a vector, backwards)
    # prints other cents.
    ("added in the order of the days",
     b"-98554.986 -423462.248 -5498758.299 -1755077.342 1208148.690\n", "-6567704.19"),
    ("added in the order of the days, small",
     b"-738.709 -534.510 -72.776 -878.160 974.660\n", "-1249.50"),
    ("added in the order of the days, mixed signs",
     b"140.256 245.255 -2592.105 -40450.982 926.391\n", "-41731.18"),
    ("text fails the rest", b"1\n2\nabc\n4\n5\n", "3.00"),
    ("dollar sign is no number", b"$12\n1\n1\n1\n1\n", "0.00"),
    ("digit grouping is not read", b"1,000\n2\n3\n4\n5\n", "1.00"),
    ("trailing junk fails the next read", b"12$\n3\n4\n5\n6\n", "12.00"),
    ("second point starts a new number", b"1.2.3\n", "1.50"),
    ("sign after a number starts the next", b"1-2 3 4 5\n", "11.00"),
    ("incomplete exponent is no number", b"1e 2 3 4 5\n", "0.00"),
    ("sign alone is no number", b"- 3\n1\n1\n1\n1\n", "0.00"),
    ("fewer than five amounts", b"1\n2\n", "3.00"),
    ("empty input", b"", "0.00"),
    ("negative zero", b"-0\n-0\n-0\n-0\n-0\n", "0.00"),
    ("negative total rounding to zero", b"-0.001\n0\n0\n0\n0\n", "-0.00"),
    ("infinite total", b"1e308\n1e308\n1e308\n1e308\n1e308\n", "inf"),
    ("overflowing amount", b"1e999\n1\n1\n1\n1\n",
     {"libstdc++": double_max(), "libc++": "inf"}),
    ("negative overflowing amount", b"-1e999\n1\n1\n1\n1\n",
     {"libstdc++": double_max("-"), "libc++": "-inf"}),
    ("underflowing amount", b"1e-400\n1\n1\n1\n1\n",
     {"libstdc++": "4.00", "libc++": "0.00"}),
    ("subnormal amount", b"1e-310\n1\n1\n1\n1\n",
     {"libstdc++": "4.00", "libc++": "0.00"}),
    # wasi-libc's strtod reads every amount that rounds to the smallest
    # subnormal, 2^-1074, as that number, and fails the read of any other
    # subnormal.
    ("rounds to the smallest subnormal, just above half of it", b"3e-324\n1\n1\n1\n1\n",
     {"libstdc++": "4.00", "libc++": "0.00", "WASI": "4.00"}),
    ("rounds to the smallest subnormal, nearly", b"4e-324\n1\n1\n1\n1\n",
     {"libstdc++": "4.00", "libc++": "0.00", "WASI": "4.00"}),
    ("rounds to the smallest subnormal, all but exactly",
     b"4.9406564584124654e-324\n1\n1\n1\n1\n",
     {"libstdc++": "4.00", "libc++": "0.00", "WASI": "4.00"}),
    ("hexadecimal", b"0x10\n1\n1\n1\n1\n",
     {"libstdc++": "0.00", "libc++": "20.00"}),
    # libc++ gathers every character that may belong to a number in any
    # notation (digits, a-f, i, n, p, x, either case) before it converts
    # them, so a number with one of these after it is no number at all.
    ("a number and an x is no number", b"12x\n1\n1\n1\n1\n",
     {"libstdc++": "12.00", "libc++": "0.00"}),
    ("a number and a hexadecimal digit is no number", b"12F\n1\n1\n1\n1\n",
     {"libstdc++": "12.00", "libc++": "0.00"}),
    ("a number and an i is no number", b"12i\n1\n1\n1\n1\n",
     {"libstdc++": "12.00", "libc++": "0.00"}),
    ("a number and an N is no number", b"12N\n1\n1\n1\n1\n",
     {"libstdc++": "12.00", "libc++": "0.00"}),
    ("a number and a p is no number", b"12p\n1\n1\n1\n1\n",
     {"libstdc++": "12.00", "libc++": "0.00"}),
    ("a number and another letter is the number", b"12g\n1\n1\n1\n1\n", "12.00"),
    # wasi-libc converts hexadecimal in a binary128 long double and does
    # not round it to the nearest double.
    ("hexadecimal beyond a double's digits, not rounded up",
     b"0x1.000000000000081p60\n1\n1\n1\n1\n",
     {"libstdc++": "0.00", "libc++": "1152921504606847232.00",
      "WASI": "1152921504606846976.00"}),
    ("hexadecimal beyond a double's digits, rounded up past the largest",
     b"0x1.fffffffffffff7p1023\n1\n1\n1\n1\n",
     {"libstdc++": "0.00", "libc++": double_max(), "WASI": "inf"}),
    ("inf text", b"inf\n1\n1\n1\n1\n",
     {"libstdc++": "0.00", "libc++": "inf"}),
    ("infinity text is no number", b"infinity\n1\n1\n1\n1\n", "0.00"),
    ("nan text", b"nan\n1\n1\n1\n1\n",
     {"libstdc++": "0.00", "libc++": "nan"}),
    ("negative nan text", b"-nan\n1\n1\n1\n1\n",
     {"libstdc++": "0.00", "libc++": "-nan", "WASI": "nan"}),
]


def expected_total(total):
    if not isinstance(total, dict):
        return total
    return total.get(SYSTEM, total[STDLIB])


class Table(unittest.TestCase):
    def test_cases(self):
        for name, stdin, total in CASES:
            with self.subTest(name):
                result = run(stdin)
                self.assertEqual(result.stdout, output(expected_total(total)))
                self.assertEqual((result.returncode, result.stderr), (0, b""))

    def test_arguments_are_ignored(self):
        result = run(b"1 2 3 4 5", args=["--help", "-x", "7"])
        self.assertEqual(result.stdout, output("15.00"))
        self.assertEqual(result.returncode, 0)


class Prompts(unittest.TestCase):
    """Each prompt must reach a pipe before the program waits for its answer."""

    def setUp(self):
        self.program = subprocess.Popen(COMMAND, stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self.addCleanup(self.program.kill)
        self.addCleanup(self.program.stderr.close)
        self.addCleanup(self.program.stdout.close)
        self.addCleanup(self.program.stdin.close)
        self.fd = self.program.stdout.fileno()

    def test_each_prompt_before_its_read(self):
        for day in range(DAYS):
            prompt = b"Enter the sales for day %d: " % day
            self.assertEqual(read_until(self.fd, prompt, TIMEOUT), prompt,
                             "prompt for day %d did not arrive before its answer" % day)
            # The program must now be waiting: nothing more may come until we answer.
            self.assertEqual(read_until(self.fd, b"x", 0.2), b"",
                             "output went on past day %d without its answer" % day)
            self.program.stdin.write(b"%d\n" % (day + 1))
            self.program.stdin.flush()
        self.program.stdin.close()
        tail = RESULT + b"15.00" + newline()
        self.assertEqual(read_until(self.fd, tail + b"x", TIMEOUT), tail)
        self.assertEqual(self.program.wait(TIMEOUT), 0)


class Terminal(unittest.TestCase):
    """The worked session at a terminal, which echoes each answer."""

    def test_session(self):
        if SYSTEM == "Windows":
            self.skipTest("wine's console is not the test's terminal")
        master, slave = pty.openpty()
        self.addCleanup(os.close, master)
        program = subprocess.Popen(COMMAND, stdin=slave, stdout=slave, stderr=slave)
        self.addCleanup(program.kill)
        os.close(slave)
        screen = b""
        expected = b""

        def read_until_screen_is(want):
            nonlocal screen
            deadline = time.monotonic() + TIMEOUT
            while screen != want and want.startswith(screen):
                left = deadline - time.monotonic()
                if left <= 0 or not select.select([master], [], [], left)[0]:
                    break
                try:
                    screen += os.read(master, 4096)
                except OSError:  # the terminal's other side has closed
                    break
            self.assertEqual(screen, want)

        for day, answer in enumerate([b"100", b"200.5", b"0", b"50.25", b"75"]):
            expected += b"Enter the sales for day %d: " % day
            read_until_screen_is(expected)
            os.write(master, answer + b"\n")
            expected += answer + b"\r\n"
        read_until_screen_is(expected + b"The total sales are $425.75\r\n")
        self.assertEqual(program.wait(TIMEOUT), 0)


# Stand-ins for bytes on standard input or a pipe on standard output.
DIRECTORY = "a directory"
CLOSED = "closed"
FULL = "a full device"


def spawn(stdin, stdout=subprocess.PIPE, prefix=()):
    """Runs the program, after the command prefix, on stdin (bytes, a file,
    DIRECTORY or CLOSED), writing to stdout (a pipe, FULL or CLOSED)."""
    closes = []
    files = []
    data = None
    if stdin == DIRECTORY:
        files.append(os.open(os.sep, os.O_RDONLY))
        stdin = files[-1]
    elif stdin == CLOSED:
        closes.append(0)
        stdin = subprocess.DEVNULL
    elif isinstance(stdin, bytes):
        stdin, data = None, stdin
    if stdout == FULL:
        files.append(os.open("/dev/full", os.O_WRONLY))
        stdout = files[-1]
    elif stdout == CLOSED:
        closes.append(1)
        stdout = subprocess.DEVNULL
    try:
        return subprocess.run(list(prefix) + COMMAND, input=data, stdin=stdin, stdout=stdout,
                              stderr=subprocess.PIPE, timeout=TIMEOUT,
                              preexec_fn=(lambda: [os.close(fd) for fd in closes])
                              if closes else None)
    finally:
        for fd in files:
            os.close(fd)


def strace(test, *options):
    """The command prefix that runs the program under strace with options;
    skips test where strace would not see the program's own calls."""
    if SYSTEM == "Windows":
        test.skipTest("strace would see wine's calls, not the program's")
    if EMULATED or SANITIZED:
        # A sanitizer's leak check stops the program under any tracer.
        test.skipTest("the program runs under an emulator, valgrind or a sanitizer")
    if not shutil.which("strace"):
        test.skipTest("strace is not installed")
    return ["strace", "-f"] + list(options) + ["--"]


def messages(*lines):
    return b"".join(b"sales-total: " + line + newline() for line in lines)


def read_errors():
    # wine's C runtime reports both as EINVAL.
    if SYSTEM == "Windows":
        return [(DIRECTORY, b"read error: Invalid argument"),
                (CLOSED, b"read error: Invalid argument")]
    # node's WASI answers a read of a directory with EBADF, and node opens
    # /dev/null in place of a standard stream that it finds closed, before
    # any program runs; so does Bun, whose WASI then gives a read that fails
    # as the end of input: no message (None), and status 0.
    if SYSTEM == "WASI":
        return [(DIRECTORY, None if RUNTIME == "bun" else b"read error: Bad file descriptor")]
    return [(DIRECTORY, b"read error: Is a directory"),
            (CLOSED, b"read error: Bad file descriptor")]


class ReadError(unittest.TestCase):
    """A read that fails for another reason than the end of input or text is
    reported after the total; those two are not errors (see the table)."""

    def test_unreadable_input(self):
        for stdin, message in read_errors():
            with self.subTest(stdin):
                result = spawn(stdin)
                self.assertEqual(result.stdout, output("0.00"))
                self.assertEqual((result.returncode, result.stderr),
                                 (1, messages(message)) if message else (0, b""))

    def test_read_fails_after_a_number(self):
        # The read that fails is the one after the number, which looks for
        # more of it; a number out of range is then converted after that
        # read and sets errno in place of its reason, which is left out.
        if SYSTEM == "Windows":
            self.skipTest("a Windows pipe cannot be made non-blocking from here")
        rows = [(b"12", "12.00", b"read error: Resource temporarily unavailable"),
                (b"1e999", {"libstdc++": double_max(), "libc++": "inf"}, b"read error"),
                (b"1e-400", "0.00", b"read error")]
        for amount, total, message in rows:
            with self.subTest(amount):
                # A pipe with nothing more in it and its writer still open,
                # as at a terminal that has gone non-blocking.
                reader, writer = os.pipe()
                try:
                    os.set_blocking(reader, False)
                    os.write(writer, amount)
                    result = subprocess.run(COMMAND, stdin=reader, capture_output=True,
                                            timeout=TIMEOUT)
                finally:
                    os.close(reader)
                    os.close(writer)
                self.assertEqual(result.stdout, output(expected_total(total)))
                # Bun's WASI gives the failed read as the end of input.
                self.assertEqual((result.returncode, result.stderr),
                                 (0, b"") if SYSTEM == "WASI" and RUNTIME == "bun"
                                 else (1, messages(message)))

    def test_lines_whole_on_a_shared_stderr(self):
        # Many runs at once, all writing to one pipe: a line written in
        # pieces would be cut into by the others'. Where the runtime reports
        # no read error, the line is a full output's.
        runs = 32 if EMULATED else 200
        message = read_errors()[0][1]
        expected = messages(message or b"write error: No space left on device")
        reader, writer = os.pipe()
        folder = os.open(os.sep, os.O_RDONLY)
        out = os.open(os.devnull if message else "/dev/full", os.O_WRONLY)
        programs = []
        try:
            for _ in range(runs):
                programs.append(subprocess.Popen(COMMAND, stdin=folder,
                                                 stdout=out, stderr=writer))
        finally:
            os.close(writer)
            os.close(folder)
            os.close(out)
        with os.fdopen(reader, "rb") as shared:
            text = shared.read()
        self.assertEqual([p.wait(TIMEOUT) for p in programs], [1] * runs)
        lines = text.splitlines(keepends=True)
        self.assertEqual(len(lines), runs, text)
        self.assertEqual([line for line in lines if line != expected], [])

    def test_file_not_set_back(self):
        # A run reads ahead of its last amount and sets a file back after
        # the reads; if that fails, the next run on the file misses what
        # was read ahead. The read that failed first keeps its reason.
        # A 32-bit C library seeks with _llseek.
        prefix = strace(self, "-o", os.devnull, "-e", "trace=lseek,_llseek",
                        "-e", "inject=lseek,_llseek:error=EIO:when=1+")
        rows = [(b"1 2 3 4 5\n6\n", "15.00", b"read error: Input/output error"),
                (DIRECTORY, "0.00", b"read error: Is a directory")]
        for data, total, message in rows:
            with self.subTest(data), tempfile.TemporaryFile() as f:
                f.write(data if isinstance(data, bytes) else b"")
                f.seek(0)
                result = spawn(f if isinstance(data, bytes) else data, prefix=prefix)
                self.assertEqual(result.stdout, output(total))
                self.assertEqual((result.returncode, result.stderr), (1, messages(message)))

    # A runner like wasi-run.mjs whose runtime fails each seek of standard
    # input with the WASI error number in argv[2].
    SEEK_FAILING = """
import { readFileSync } from "node:fs";
import { WASI } from "node:wasi";
const [module, error] = process.argv.slice(2);
const wasi = new WASI({ version: "preview1", args: ["sales-total"], env: {}, returnOnExit: true });
const imports = { ...wasi.wasiImport, fd_seek: (fd, ...rest) =>
    fd === 0 ? Number(error) : wasi.wasiImport.fd_seek(fd, ...rest) };
const compiled = await WebAssembly.compile(readFileSync(module));
const instance = await WebAssembly.instantiate(compiled, { wasi_snapshot_preview1: imports });
process.exitCode = wasi.start(instance);
"""

    def test_module_seek_fails(self):
        # Under WASI a failed seek is a read error only where the runtime
        # calls standard input a regular file, whatever the error; node calls
        # a pipe a character device, as other runtimes call every stream.
        if SYSTEM != "WASI" or RUNTIME != "node":
            self.skipTest("only node's WASI, made to fail the seek, says a file is a file")
        eio, eperm = 29, 63
        rows = [(True, eio, 1, b"read error: I/O error"),
                (True, eperm, 1, b"read error: Operation not permitted"),
                (False, eio, 0, None), (False, eperm, 0, None)]
        with tempfile.TemporaryDirectory() as folder:
            runner = os.path.join(folder, "seek-failing.mjs")
            with open(runner, "w") as f:
                f.write(self.SEEK_FAILING)
            for on_file, error, status, message in rows:
                with self.subTest(file=on_file, error=error), tempfile.TemporaryFile() as f:
                    f.write(b"1 2 3 4 5\n6\n")
                    f.seek(0)
                    command = COMMAND[:-2] + [runner, COMMAND[-1], str(error)]
                    if on_file:
                        result = subprocess.run(command, stdin=f, capture_output=True,
                                                timeout=TIMEOUT)
                    else:
                        result = subprocess.run(command, input=f.read(), capture_output=True,
                                                timeout=TIMEOUT)
                    self.assertEqual(result.stdout, output("15.00"))
                    self.assertEqual((result.returncode, result.stderr),
                                     (status, messages(message) if message else b""))

    def test_each_line_one_write(self):
        # The shared standard error above shows a line written in pieces
        # only when another run's write falls between them; counting the
        # writes shows it every time.
        with tempfile.TemporaryDirectory() as folder:
            log = os.path.join(folder, "log")
            prefix = strace(self, "-o", log, "-e", "trace=write", "-e", "signal=none",
                            "-xx", "-s", "65536")
            lines = [read_errors()[0][1], b"write error: No space left on device"]
            result = spawn(DIRECTORY, FULL, prefix=prefix)
            self.assertEqual((result.returncode, result.stderr), (1, messages(*lines)))
            # strace names errno in the user's language, which is no
            # byte of the program's own.
            with open(log, encoding="ascii", errors="replace") as f:
                calls = re.findall(r'^(?:\d+ +)?write\(2, "((?:\\x[0-9a-f]{2})*)"', f.read(),
                                   re.M)
        self.assertEqual([bytes.fromhex(call.replace("\\x", "")) for call in calls],
                         [messages(line) for line in lines])

    def test_number_beyond_memory(self):
        if not MEMORY_LIMIT:
            self.skipTest("the program runs under an emulator, valgrind or a sanitizer")
        # The library gathers a number's digits before converting them, so
        # under a limit the gathering itself fails and the day is lost.
        import resource
        limit = 60 * 1024 * 1024
        with tempfile.TemporaryFile() as digits:
            digits.write(b"1" * (limit - 10 * 1024 * 1024) + b"\n")
            digits.seek(0)
            result = subprocess.run(
                COMMAND, stdin=digits, capture_output=True, timeout=TIMEOUT,
                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_AS, (limit, limit)))
        self.assertEqual(result.stdout, output("0.00"))
        self.assertEqual((result.returncode, result.stderr),
                         (1, messages(b"read error: Cannot allocate memory")))


class WriteError(unittest.TestCase):
    def test_output_full_or_closed(self):
        # The reason is the failed write's own, whatever the reads after it
        # did to errno: an amount out of range, an empty, closed or
        # unreadable input.
        outputs = [(FULL, b"write error: No space left on device"),
                   (CLOSED, b"write error: Bad file descriptor")]
        if SYSTEM == "WASI":
            # node gives a closed standard output /dev/null (see read_errors).
            outputs = outputs[:1]
        inputs = [(b"1 2 3 4 5\n", None), (b"", None), (b"1e999 1 1 1 1\n", None)]
        for stdout, written in outputs:
            for stdin, read in inputs + read_errors():
                if SYSTEM == "Windows" and stdin == stdout == CLOSED:
                    # With both closed, wine's own server sockets take the
                    # two numbers, and wine fails with a protocol error.
                    continue
                with self.subTest(stdout=stdout, stdin=stdin):
                    result = spawn(stdin, stdout)
                    expected = messages(*[m for m in (read, written) if m])
                    self.assertEqual((result.returncode, result.stderr), (1, expected))

    def reader_gone_before_total(self, sigpipe):
        # Only the last write fails, so this holds the check to coming after
        # the final flush.
        program = subprocess.Popen(COMMAND, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE,
                                   preexec_fn=lambda: signal.signal(signal.SIGPIPE, sigpipe))
        self.addCleanup(program.kill)
        program.stdin.write(b"1 2 3 4\n")
        program.stdin.flush()
        self.assertEqual(read_until(program.stdout.fileno(), PROMPTS, TIMEOUT), PROMPTS)
        program.stdout.close()
        _, stderr = program.communicate(b"5\n", timeout=TIMEOUT)
        return program.returncode, stderr

    def test_reader_gone_sigpipe_ignored(self):
        # As under some shells and services: the write fails instead of
        # killing the program. wine's C runtime has no errno for a pipe
        # without a reader and says EINVAL.
        reason = b"Invalid argument" if SYSTEM == "Windows" else b"Broken pipe"
        self.assertEqual(self.reader_gone_before_total(signal.SIG_IGN),
                         (1, messages(b"write error: " + reason)))

    def test_reader_gone_sigpipe_default(self):
        if SYSTEM == "Windows":
            self.skipTest("Windows has no SIGPIPE")
        if SYSTEM == "WASI":
            self.skipTest("node ignores SIGPIPE, for the WASI program too")
        self.assertEqual(self.reader_gone_before_total(signal.SIG_DFL),
                         (-signal.SIGPIPE, b""))


class SharedInput(unittest.TestCase):
    """Several runs in a row on one file each take the next five amounts."""

    RUNS = [
        ("one amount a line", b"".join(b"%d\n" % n for n in range(1, 11)),
         ["15.00", "40.00", "0.00"]),
        ("a run stops on a dollar sign, which is left for the next",
         b"1 2 3 4 5\n6 7 $8 9 10 11 12\n", ["15.00", "13.00", "0.00"]),
        ("a run stops after a number, at the junk that ends it",
         b"1 2 3 4 5 6 7$ 8\n", ["15.00", "13.00", "0.00"]),
        # libc++ takes an x as it scans for hexadecimal, and keeps it.
        ("a run stops on an x",
         b"1 2 3 4 5\n6 7 x 8 9 10 11 12\n",
         ["15.00", "13.00", {"libstdc++": "0.00", "libc++": "50.00"}]),
        ("a run stops in an incomplete exponent, which it takes",
         b"1 2 3 4 5\n6 7 1e 8 9 10 11 12\n", ["15.00", "13.00", "50.00"]),
        # libc++ takes the x with the number, which is then no number.
        ("a run stops on a number and an x",
         b"12x 3 4 5 6 7\n", [{"libstdc++": "12.00", "libc++": "0.00"},
                                {"libstdc++": "0.00", "libc++": "25.00"}]),
        # Past a double's range but within a binary128 long double's, wasi-libc
        # gives infinity and no error, so the read goes on.
        ("a run stops on a hexadecimal amount past a double's range",
         b"0x1p1024 1 2 3 4 5 6 7 8 9\n",
         [{"libstdc++": "0.00", "libc++": "inf"},
          {"libstdc++": "0.00", "libc++": "15.00", "WASI": "35.00"}]),
    ]

    def test_runs_in_a_row(self):
        for name, data, totals in self.RUNS:
            if SYSTEM == "WASI" and RUNTIME == "bun":
                # Bun calls a file on standard input a character device and
                # refuses its seek, so the file is never set back: the run
                # after the first finds it read to its end.
                totals = totals[:1] + ["0.00"] * (len(totals) - 1)
            with self.subTest(name), tempfile.TemporaryFile() as f:
                f.write(data)
                f.seek(0)
                for total in totals:
                    result = subprocess.run(COMMAND, stdin=f, capture_output=True,
                                            timeout=TIMEOUT)
                    self.assertEqual(result.stdout, output(expected_total(total)))
                    self.assertEqual((result.returncode, result.stderr), (0, b""))


class Locale(unittest.TestCase):
    """The program keeps the classic locale whatever the user's is: the case
    table again under a locale with a decimal comma and digit grouping."""

    def test_table_under_decimal_comma(self):
        if not shutil.which("localedef"):
            self.skipTest("localedef is not installed, so no locale can be made")
        # A context, not a clean-up, so that a run stopped by SIGTERM removes
        # it too.
        with tempfile.TemporaryDirectory() as folder:
            self.under_decimal_comma(folder)

    def under_decimal_comma(self, folder):
        name = "de_DE.UTF-8"
        # In the program's byte order, which an emulated machine may not share.
        order = ["--big-endian"] if BIG_ENDIAN else ["--little-endian"]
        made = subprocess.run(["localedef"] + order + ["-i", "de_DE", "-f", "UTF-8",
                               os.path.join(folder, name)], capture_output=True)
        # localedef exits 1 for mere warnings, and without the locale's
        # sources it leaves an empty folder, which no program can load.
        if made.returncode not in (0, 1) or not os.path.isfile(
                os.path.join(folder, name, "LC_NUMERIC")):
            self.skipTest("no locale with a decimal comma can be made here")
        env = dict(os.environ, LOCPATH=folder, LC_ALL=name, LANG=name)
        for name, stdin, total in CASES:
            with self.subTest(name):
                result = subprocess.run(COMMAND, input=stdin, capture_output=True,
                                        timeout=TIMEOUT, env=env)
                self.assertEqual(result.stdout, output(expected_total(total)))
                self.assertEqual((result.returncode, result.stderr), (0, b""))


def read_doc(name):
    with open(os.path.join(SOURCE, name), encoding="utf-8") as f:
        return f.read()


def waiting_pipe(data):
    """Runs the program on a pipe that holds data and then nothing, its writer
    still open and the pipe non-blocking, so that the next read fails."""
    reader, writer = os.pipe()
    try:
        os.set_blocking(reader, False)
        os.write(writer, data)
        return subprocess.run(COMMAND, stdin=reader, capture_output=True, timeout=TIMEOUT)
    finally:
        os.close(reader)
        os.close(writer)


def copyright_paragraphs(text):
    """The paragraphs of a machine-readable debian/copyright, each a dict of
    its fields: a continuation line starts with one blank, which is not the
    text's, and " ." stands for an empty line."""
    paragraphs = []
    for block in re.split(r"\n\s*\n", text.strip()):
        fields = {}
        for line in block.splitlines():
            if line.startswith(" "):
                fields[name] += "\n" + ("" if line == " ." else line[1:])
            else:
                name, _, value = line.partition(":")
                fields[name] = value.strip()
        paragraphs.append(fields)
    return paragraphs


class Docs(unittest.TestCase):
    """What the documents show is what the program does: each session with
    its answers, each message line they quote and the exit statuses; and the
    packages' copyright file says what LICENSE says."""

    SESSION = re.compile(r"((?:^.*Enter the sales for day \d: \S+\n)+)"
                         r".*The total sales are \$(\S+)$", re.M)
    FILES = ["README.md", "man/sales-total.1.in", "packaging/README-windows.txt"]
    # The Windows readme quotes the Windows program, the WebAssembly one the
    # module under node, the others a Unix program.
    MESSAGE_FILES = {"Windows": ["packaging/README-windows.txt"],
                     "WASI": ["packaging/README-wasi.txt"]}
    UNIX_MESSAGE_FILES = ["README.md", "man/sales-total.1.in", "packaging/README-linux.txt"]
    QUOTE = re.compile(r"sales-total: [^`\"\n]*")

    def setUp(self):
        if not SOURCE:
            self.skipTest("no source folder given")

    def test_sessions(self):
        for name in self.FILES:
            sessions = self.SESSION.findall(read_doc(name))
            with self.subTest(name):
                self.assertNotEqual(sessions, [], "no session found")
            for lines, total in sessions:
                answers = re.findall(r"day \d: (\S+)", lines)
                with self.subTest(name, answers=answers):
                    self.assertEqual(len(answers), DAYS)
                    result = run("".join(a + "\n" for a in answers).encode())
                    self.assertEqual(result.stdout, output(total))

    def situations(self):
        """Runs the program in each situation the suite can make; returns the
        situation of each line it wrote to standard error, and every status."""
        runs = [("ordinary input", run(b"1 2 3 4 5\n")),
                ("text that is no number", run(b"x\n"))]
        for stdin, _ in read_errors():
            runs.append(("%s as input" % stdin, spawn(stdin)))
        for stdout in (FULL, CLOSED):
            runs.append(("%s as output" % stdout, spawn(b"1 2 3 4 5\n", stdout)))
        if SYSTEM != "Windows":
            for amount in (b"12", b"1e999", b"1e-310"):
                runs.append(("a read failing after %s" % amount.decode(), waiting_pipe(amount)))
        lines = {}
        for situation, result in runs:
            for line in result.stderr.decode().splitlines():
                lines.setdefault(line, situation)
        return lines, {result.returncode for _, result in runs}

    def test_quoted_messages(self):
        if SYSTEM == "WASI" and RUNTIME != "node":
            self.skipTest("the WebAssembly readme quotes the module under node")
        lines, _ = self.situations()
        for name in self.MESSAGE_FILES.get(SYSTEM, self.UNIX_MESSAGE_FILES):
            quotes = self.QUOTE.findall(read_doc(name).replace("\\-", "-"))
            with self.subTest(name):
                self.assertNotEqual(quotes, [], "no message quoted")
            for quote in quotes:
                with self.subTest(name, quote=quote):
                    if quote not in lines:
                        self.fail("%s quotes %r, which the program writes in none of the "
                                  "situations here; it writes %s" % (name, quote, "; ".join(
                                      "%r for %s" % item for item in lines.items())))

    def test_exit_statuses(self):
        page = read_doc("man/sales-total.1.in")
        section = re.search(r"^\.SH EXIT STATUS\n(.*?)^\.SH ", page, re.M | re.S)
        self.assertIsNotNone(section, "no EXIT STATUS section")
        listed = {int(status) for status in
                  re.findall(r"^\.TP\n\.B (\d+)$", section.group(1), re.M)}
        _, statuses = self.situations()
        # A status below 0 is a signal, which the page tells apart.
        self.assertEqual(listed, {status for status in statuses if status >= 0})

    def test_packages_licence_is_licence(self):
        licence = read_doc("LICENSE")
        text = licence[licence.index("Permission is hereby granted"):]
        bodies = [p["License"] for p in copyright_paragraphs(read_doc("debian/copyright"))
                  if p.get("License", "").startswith("Expat\n")]
        self.assertEqual([body.partition("\n")[2] for body in bodies], [text.rstrip("\n")])

    def test_packages_copyright_is_licences(self):
        holder = re.search(r"^Copyright (?:\(c\) )?(.+)$", read_doc("LICENSE"), re.M)
        self.assertIsNotNone(holder, "LICENSE has no copyright line")
        paragraphs = copyright_paragraphs(read_doc("debian/copyright"))
        self.assertEqual([p["Copyright"] for p in paragraphs if "Copyright" in p],
                         [holder.group(1)])


def plain_decimal(rng):
    whole = str(rng.randrange(10 ** rng.randrange(1, 8)))
    cents = "".join(rng.choice("0123456789") for _ in range(rng.randrange(0, 5)))
    return rng.choice(["", "-"]) + whole + ("." + cents if cents else "")


def number(rng):
    text = rng.choice(["", "", "+", "-"]) + plain_decimal(rng).lstrip("-")
    if rng.random() < 0.3:
        text += rng.choice("eE") + rng.choice(["", "+", "-"]) + str(rng.randrange(400))
    return text


BLANKS = [" ", "  ", "\t", "\n", "\r\n", "\n\n"]
JUNK = ["$", ",", "abc", "x", "#", "1,000", "e", ".", "-", "+", "12$", "é"]


def random_input(rng):
    """Returns the input and, where it is five plain decimals, their values."""
    if rng.random() < 0.4:
        amounts = [plain_decimal(rng) for _ in range(DAYS)]
        text = "".join(a + rng.choice(BLANKS) for a in amounts)
        return text.encode(), [float(a) for a in amounts]
    pieces = []
    for _ in range(rng.randrange(0, 9)):
        pieces.append(number(rng) if rng.random() < 0.7 else rng.choice(JUNK))
        if rng.random() < 0.85:
            pieces.append(rng.choice(BLANKS))
    return "".join(pieces).encode(), None


class Random(unittest.TestCase):
    SEED = 20261222
    RUNS = 300

    def test_random_inputs(self):
        rng = random.Random(self.SEED)
        inputs = [random_input(rng) for _ in range(self.RUNS)]
        total = re.compile(rb"(-?[0-9]+\.[0-9]{2}|-?inf|-?nan)")
        with concurrent.futures.ThreadPoolExecutor(JOBS) as pool:
            results = list(pool.map(lambda i: run(i[0]), inputs))
        for (stdin, amounts), result in zip(inputs, results):
            with self.subTest(stdin=stdin):
                self.assertEqual((result.returncode, result.stderr), (0, b""))
                out = result.stdout
                head = PROMPTS + RESULT
                self.assertTrue(out.startswith(head) and out.endswith(newline()), out)
                printed = out[len(head):-len(newline())]
                self.assertTrue(total.fullmatch(printed), printed)
                if amounts is not None:
                    expected = 0.0
                    for amount in amounts:
                        expected += amount
                    self.assertEqual(printed, b"%.2f" % expected)


def stopped(signum, frame):
    raise KeyboardInterrupt


def check_it_starts():
    """Exits with what the command wrote where the program does not even
    start. An emulator or a runtime that cannot run it says why on standard
    error, which every test would otherwise hide behind an empty output."""
    result = run(b"")
    if not result.stdout.startswith(PROMPTS[:len(b"Enter the sales")]):
        sys.exit("sales_total_test.py: the program did not start: %s exited with %d, "
                 "writing to standard error:\n%s"
                 % (" ".join(COMMAND), result.returncode,
                    result.stderr.decode(errors="replace").rstrip()))


def main():
    global COMMAND, STDLIB, SYSTEM, RUNTIME, MEMORY_LIMIT, JOBS, BIG_ENDIAN, EMULATED, SANITIZED
    global SOURCE
    if "--" not in sys.argv:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    COMMAND = sys.argv[split + 1:]
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--stdlib", choices=["libstdc++", "libc++"], default=STDLIB)
    parser.add_argument("--system", default=SYSTEM)
    parser.add_argument("--runtime", choices=["node", "bun"], default=RUNTIME,
                        help="the WASI runtime in front of the module")
    parser.add_argument("--memory-limit", action="store_true",
                        help="the program runs natively, so an address-space limit holds it")
    parser.add_argument("--jobs", type=int, default=0,
                        help="most runs of the program to have going at once; 0 for one a core")
    parser.add_argument("--big-endian", action="store_true",
                        help="the program is for a big-endian machine")
    parser.add_argument("--source", default="",
                        help="the project's folder, whose documents are checked")
    parser.add_argument("--emulated", action="store_true",
                        help="each run of the program is a whole emulator process")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with a sanitizer")
    options, rest = parser.parse_known_args(sys.argv[1:split])
    BIG_ENDIAN, EMULATED, SOURCE = options.big_endian, options.emulated, options.source
    SANITIZED, RUNTIME = options.sanitized, options.runtime
    STDLIB, SYSTEM, MEMORY_LIMIT = options.stdlib, options.system, options.memory_limit
    if options.jobs > 0:
        JOBS = min(JOBS, options.jobs)
    # Stopped by SIGTERM as by Ctrl-C: unittest lets KeyboardInterrupt through
    # the tests, and the folders and processes each test holds in a context
    # go with it.
    signal.signal(signal.SIGTERM, stopped)
    check_it_starts()
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)


if __name__ == "__main__":
    main()
