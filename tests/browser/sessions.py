#!/usr/bin/env python3
"""Prints, as JSON, the sessions the page test types and what a terminal
shows for each: the native program run at a pseudo-terminal, given each line
only once it waits for one, as a person at a keyboard gives it, with what it
wrote to standard error apart.

Usage: sessions.py PROGRAM

The sessions are the suite's case table, the terminal session and a few of
the page's own: pastes, a typed direction mark, a long total. A row whose
input holds a control character other than a line break is left out, with
its name: a text field takes no tab or carriage return, and a terminal
would show ^K for a vertical tab. PROGRAM must link libc++, as the module
does, for the rows whose totals depend on the library; a row that gives the
module a total of its own (wasi-libc scans or prints it otherwise) is left
out too, since the native program's screen is not the module's there.

A step is some text typed into the field, then Enter, Ctrl-D or a paste.
A paste reaches the terminal in one write, as a terminal's paste does, as
the complete lines it makes with what the field held; what follows its last
line break stays in the field for the next step.
"""

import fcntl
import json
import os
import pty
import re
import select
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import sales_total_test as suite  # noqa: E402

EOF_KEY = b"\x04"
# Long enough for a native run to finish its step; a run that takes longer
# fails below rather than passing on a partial screen.
TIMEOUT = 10


def waiting_or_gone(program, slave):
    """True once the program has exited, or sleeps with nothing left to read."""
    if program.poll() is not None:
        return True
    try:
        with open("/proc/%d/stat" % program.pid) as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except FileNotFoundError:
        return True
    unread = int.from_bytes(fcntl.ioctl(slave, termios.FIONREAD, b"\0\0\0\0"), "little")
    return state == "S" and unread == 0


def settle(program, master, slave):
    """Reads what the program writes until it waits for input or has ended."""
    got = b""
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        ready = select.select([master], [], [], 0.02)[0]
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                chunk = b""
            got += chunk
            if chunk:
                continue
        # Nothing came in the pause: done, if the program is blocked or gone.
        if waiting_or_gone(program, slave):
            if not select.select([master], [], [], 0.05)[0]:
                return got
    raise RuntimeError("the program neither waited nor ended within %d s" % TIMEOUT)


def transcript(command, keys):
    """What the terminal shows for the keys, each step given once the
    program waits; stops early where the program ends."""
    master, slave = pty.openpty()
    try:
        program = subprocess.Popen(command, stdin=slave, stdout=slave, stderr=slave)
        screen = settle(program, master, slave)
        sent = []
        for key in keys:
            if program.poll() is not None:
                break
            os.write(master, key)
            sent.append(key)
            screen += settle(program, master, slave)
        status = program.wait(TIMEOUT)
        screen += settle(program, master, slave)
    finally:
        os.close(master)
        os.close(slave)
    return screen, status, sent


def steps_of(stdin):
    """Each line typed with Enter, a last line without its break handed over
    by Ctrl-D, then Ctrl-D on an empty line for the end of input."""
    *lines, last = stdin.decode().split("\n")
    steps = [{"text": line, "key": "Enter"} for line in lines]
    if last:
        steps.append({"text": last, "key": "Ctrl-D"})
    return steps + [{"text": "", "key": "Ctrl-D"}]


def keys_of(steps):
    """What the terminal is given for each step, as bytes."""
    keys, field = [], ""
    for step in steps:
        field += step["text"]
        if step["key"] == "Enter":
            keys.append((field + "\n").encode())
            field = ""
        elif step["key"] == "Ctrl-D":
            keys.append(field.encode() + EOF_KEY)
            field = ""
        else:
            *lines, field = re.split(r"\r\n|\r|\n", field + step["pasted"])
            keys.append("".join(line + "\n" for line in lines).encode())
    return keys


# Pastes, of whole lines, of a part after them and of each line break.
PASTES = [
    ("a paste of three lines is three lines",
     [{"text": "", "key": "paste", "pasted": "1\n2\n3\n"},
      {"text": "4", "key": "Enter"}, {"text": "5", "key": "Enter"}]),
    ("a paste's part after its last line break stays in the field",
     [{"text": "", "key": "paste", "pasted": "1\n2\n3"},
      {"text": "", "key": "Enter"}, {"text": "4", "key": "Enter"}, {"text": "5", "key": "Enter"}]),
    ("a paste's CR LF and CR break lines, joined to what was typed",
     [{"text": "1", "key": "paste", "pasted": "0\r\n2\r3"},
      {"text": "", "key": "Enter"}, {"text": "4", "key": "Enter"}, {"text": "5", "key": "Enter"}]),
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    command = [sys.argv[1]]
    worked = b"".join(a + b"\n" for a in [b"100", b"200.5", b"0", b"50.25", b"75"])
    # The page must show what is typed as text, never as markup, and keep a
    # typed right-to-left override from reordering the program's output.
    rows = ([("terminal session", worked), ("typed markup is shown as text", b"<b>1</b> &amp;\n"),
             ("a last line handed over by Ctrl-D, without its break", b"1\n2\n3"),
             ("a typed right-to-left override stays in its echo", "1\u202e".encode()),
             ("a long total wraps within the screen", b"1e300\n0\n0\n0\n0\n")]
            + [(name, stdin) for name, stdin, total in suite.CASES
               if not (isinstance(total, dict) and "WASI" in total)])
    left_out = ["%s (a text field takes no control character)" % name
                for name, stdin in rows if any(c < 0x20 and c != 0x0A for c in stdin)]
    sessions = []
    typed = [(name, stdin) for name, stdin in rows if not any(c < 0x20 and c != 0x0A for c in stdin)]
    left_out += ["%s (the module's C library gives a total of its own)" % name
                 for name, _, total in suite.CASES if isinstance(total, dict) and "WASI" in total]
    for name, steps in [(name, steps_of(stdin)) for name, stdin in typed] + PASTES:
        screen, status, sent = transcript(command, keys_of(steps))
        given = b"".join(sent).replace(EOF_KEY, b"")
        errors = subprocess.run(command, input=given, capture_output=True, timeout=TIMEOUT).stderr
        sessions.append({"name": name, "steps": steps[:len(sent)],
                         "screen": screen.decode().replace("\r\n", "\n"), "status": status,
                         "stderr": errors.decode()})
    json.dump({"sessions": sessions, "left_out": left_out}, sys.stdout, indent=1)


if __name__ == "__main__":
    main()
