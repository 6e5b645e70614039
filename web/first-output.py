#!/usr/bin/env python3
"""What the program writes before its first read, which the page shows in
its screen while its module loads: the program built for this machine, run
with an empty environment, as the page gives the module, and a standard
input that never has anything to read. Once the kernel shows it waiting in
a read of standard input (/proc/PID/syscall), everything it wrote before is
in the pipe of its standard output, and it is stopped there. No tracer and
no runtime of the build's own is needed, so this works as well where the
build itself is traced, or where a seccomp filter refuses the ptrace call
(the kernel's own ptrace policy, Yama's, still rules who may read that file).

Usage: first-output.py CXX PROGRAM OUTPUT

CXX is the compiler that built PROGRAM, asked for the number of the read
call on this machine.
"""

import os
import signal
import subprocess
import sys
import threading
import time

LIMIT = 60


def fail(why):
    sys.exit("first-output.py: " + why)


def read_number(cxx):
    """The number of read(2) here, as the C library's headers give it."""
    try:
        run = subprocess.run([cxx, "-E", "-P", "-x", "c++", "-"], input=b"#include <sys/syscall.h>\nSYS_read\n",
                             capture_output=True, timeout=LIMIT, check=False)
    except OSError as e:
        fail("%s: %s (the C++ compiler names the read call's number)" % (cxx, e.strerror))
    lines = run.stdout.decode(errors="replace").split()
    if run.returncode != 0 or not lines or not lines[-1].isdigit():
        fail("%s cannot say the read call's number: %s" % (cxx, run.stderr.decode(errors="replace").strip()))
    return int(lines[-1])


def drain(stream, into):
    while True:
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            return
        into.append(chunk)


def first_output(cxx, program):
    number = read_number(cxx)
    out, err = [], []
    try:
        child = subprocess.Popen([os.path.abspath(program)], env={}, stdin=subprocess.PIPE,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        fail("%s: %s" % (program, e.strerror))
    readers = [threading.Thread(target=drain, args=(child.stdout, out)),
               threading.Thread(target=drain, args=(child.stderr, err))]
    for reader in readers:
        reader.start()
    waiting = False
    calls = "/proc/%d/syscall" % child.pid
    deadline = time.monotonic() + LIMIT
    try:
        while time.monotonic() < deadline and child.poll() is None:
            try:
                with open(calls, encoding="ascii") as f:
                    call = f.read().split()
            except OSError as e:
                if child.poll() is not None:
                    break
                fail("%s cannot be read: %s (the kernel says there where the program waits)"
                     % (calls, e.strerror))
            # NUMBER FD ... while it waits in a call: the read of fd 0.
            if len(call) > 2 and call[0] == str(number) and int(call[1], 16) == 0:
                waiting = True
                break
            time.sleep(0.005)
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGKILL)
        child.stdin.close()
        child.wait()
        for reader in readers:
            reader.join()
    if not waiting:
        if child.returncode is not None and child.returncode != -signal.SIGKILL:
            fail("%s ended (status %d) before its first read" % (program, child.returncode))
        fail("%s did not wait for input within %d s" % (program, LIMIT))
    if err:
        # The page shows standard error in its own colour; words shown before
        # the module runs are standard output's alone.
        fail("%s writes to standard error before its first read" % program)
    return b"".join(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    cxx, program, output = sys.argv[1:]
    made = first_output(cxx, program)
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
