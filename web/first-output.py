#!/usr/bin/env python3
"""What the program writes before its first read, which the page shows in
its screen while its module loads: the program built for this machine, run
under strace with an empty environment, as the page gives the module, and
nothing to read, the bytes it wrote to standard output before it first read
standard input taken from strace's record of its calls. strace is Debian's,
so no runtime of the build's own decides the page's bytes.

Usage: first-output.py STRACE PROGRAM OUTPUT
"""

import os
import re
import subprocess
import sys
import tempfile

READS = ("read", "readv", "pread64", "preadv", "preadv2")
WRITES = ("write", "writev", "pwrite64", "pwritev", "pwritev2")
# Names not every architecture has are asked for with "?", which strace
# passes over where they are unknown.
# The program's start is traced too: where ptrace is refused, strace records
# only its child's end.
TRACED = ("trace=execve,read,write,readv,writev,"
          "?pread64,?pwrite64,?preadv,?pwritev,?preadv2,?pwritev2")
CALL = re.compile(r"^(\w+)\((\d+), (.*)\) += (-?\d+)")
STARTED = re.compile(r"^execve\(.*\) = 0$")
TEXT = re.compile(r'"((?:\\x[0-9a-f]{2})*)"')


def fail(why):
    sys.exit("first-output.py: " + why)


def bytes_of(text):
    return bytes.fromhex(text.replace("\\x", ""))


def written(name, arguments, result):
    """The bytes a write call of strace's record wrote."""
    if name == "write":
        shown = TEXT.match(arguments)
        parts = [bytes_of(shown.group(1))] if shown else None
    elif name == "writev":
        parts = [bytes_of(t) for t in re.findall(r'iov_base="((?:\\x[0-9a-f]{2})*)"', arguments)]
    else:
        parts = None
    if parts is None:
        fail("strace's record of %s(%s) cannot be read" % (name, arguments))
    data = b"".join(parts)
    if result < 0:
        return b""
    if len(data) < result:
        fail("strace shows %d of the %d bytes written" % (len(data), result))
    return data[:result]


def first_output(strace, program):
    with tempfile.TemporaryDirectory(prefix="first-output-") as scratch:
        record = os.path.join(scratch, "calls")
        try:
            run = subprocess.run([strace, "-o", record, "-q", "-e", TRACED, "-e", "signal=none",
                                  "-s", "65535", "-xx", "--", os.path.abspath(program)],
                                 env={}, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, timeout=60, check=False)
        except OSError as e:
            fail("%s: %s (strace, which runs the program to its first read, is Debian's strace)"
                 % (strace, e.strerror))
        except subprocess.TimeoutExpired:
            fail("%s %s did not end within 60 s with nothing to read" % (strace, program))
        lines = []
        if os.path.exists(record):
            with open(record, encoding="ascii") as f:
                lines = f.read().splitlines()
    # strace names its own failure (ptrace refused, a program that cannot
    # start) on its standard error, which the program's shares.
    if not lines or not STARTED.match(lines[0]):
        fail("%s could not trace %s: %s" % (strace, program,
                                            run.stderr.decode(errors="replace").strip()))
    out = []
    for line in lines:
        if line.startswith("+++ "):
            fail("%s ended before its first read (%s)" % (program, line.strip("+ ")))
        call = CALL.match(line)
        if not call:
            continue
        name, fd, arguments, result = call.group(1), int(call.group(2)), call.group(3), int(call.group(4))
        if name in READS and fd == 0:
            return b"".join(out)
        if name in WRITES and fd == 2:
            # The page shows standard error in its own colour; words shown
            # before the module runs are standard output's alone.
            fail("%s writes to standard error before its first read" % program)
        if name in WRITES and fd == 1:
            out.append(written(name, arguments, result))
    fail("strace recorded no read of standard input by %s" % program)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    strace, program, output = sys.argv[1:]
    made = first_output(strace, program)
    try:
        made.decode("utf-8")
    except UnicodeDecodeError:
        fail("%s writes no UTF-8 text before its first read" % program)
    # Written whole and then renamed, so that a stopped build leaves no half file.
    partial = output + ".part"
    with open(partial, "wb") as f:
        f.write(made)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
