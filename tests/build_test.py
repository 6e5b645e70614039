#!/usr/bin/env python3
"""Builds sales-total as packagers and users may set it up, on an x86-64 host.

Usage: build_test.py SOURCE_DIR CXX_COMPILER [unittest args]

Each way that reaches x87 arithmetic must either refuse, saying why, or give
a program that sums in IEEE double; none may print other cents. A build that
lacks a library it needs must stop at configure time and say which. Needs
the 32-bit C++ library.
"""

import concurrent.futures
import os
import stat
import subprocess
import sys
import tempfile
import unittest

SOURCE = ""
CXX = ""

# Three amounts that straddle 2^53: rounded to double after each addition
# the 1s are lost, kept in x87's wider registers they are not.
STRADDLE = b"10000000000000000\n1\n1\n0\n0\n"
RIGHT = b"The total sales are $10000000000000000.00\n"
REFUSAL = b"keeps excess precision"


def sh(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=300, **kwargs)


def configure(build, *args):
    # Optimised, since unoptimised code stores each sum to memory, which
    # rounds it to double and hides the fault.
    return sh(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF",
               "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=" + CXX] + list(args))


def build_and_run(build, *args):
    """Returns the program's output, or the refusal of the configure or build."""
    for step in (configure(build, *args), sh(["cmake", "--build", build])):
        if step.returncode != 0:
            return step.stdout + step.stderr
    return sh([os.path.join(build, "sales-total")], input=STRADDLE).stdout


class X87(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def build(self, name):
        return os.path.join(self.folder.name, name)

    def test_bypasses(self):
        reconfigured = self.build("reconfigured")
        self.assertEqual(configure(reconfigured).returncode, 0)
        ways = {
            "-m32 on reconfiguring a native folder":
                (reconfigured, "-DCMAKE_CXX_FLAGS=-m32", "-DCMAKE_EXE_LINKER_FLAGS=-m32"),
            "-mfpmath=387 on x86-64":
                (self.build("387"), "-DCMAKE_CXX_FLAGS=-mfpmath=387"),
            "-m32 in the release flags only":
                (self.build("release"), "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -m32", "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-m32"),
        }
        with concurrent.futures.ThreadPoolExecutor(len(ways)) as pool:
            results = {name: pool.submit(build_and_run, *args) for name, args in ways.items()}
        for name, result in results.items():
            with self.subTest(name):
                out = result.result()
                self.assertTrue(out.endswith(RIGHT) or REFUSAL in out, out[-2000:])

    def test_program_refuses_x87(self):
        # Compiled without the build's flags, as a packager's own script might.
        result = sh([CXX, "-m32", "-std=c++17", "-fsyntax-only",
                     os.path.join(SOURCE, "src", "sales-total.cpp")])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(REFUSAL, result.stderr)

    def test_missing_library_refused_at_configure(self):
        # -nostdinc++ stands in for a machine without the 32-bit C++ library.
        result = configure(self.build("nolib"), "-DCMAKE_CXX_FLAGS=-m32 -nostdinc++")
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"cannot build a C++ program for this target",
                      b" ".join(result.stderr.split()))


class Static(unittest.TestCase):
    def test_missing_static_library_refused_at_configure(self):
        # A compiler whose static link fails, as on Fedora without glibc-static.
        with tempfile.TemporaryDirectory() as folder:
            compiler = os.path.join(folder, "c++")
            with open(compiler, "w") as f:
                f.write('#!/bin/sh\nfor a; do [ "$a" = -static ] && exit 1; done\n'
                        'exec "%s" "$@"\n' % CXX)
            os.chmod(compiler, stat.S_IRWXU)
            result = sh(["cmake", "-S", SOURCE, "-B", os.path.join(folder, "build"),
                         "-G", "Ninja", "-DBUILD_TESTING=OFF", "-DSALES_TOTAL_STATIC=ON",
                         "-DCMAKE_CXX_COMPILER=" + compiler])
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"there are no static C and C++ libraries",
                      b" ".join(result.stderr.split()))


def main():
    global SOURCE, CXX
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    SOURCE, CXX = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)


if __name__ == "__main__":
    main()
