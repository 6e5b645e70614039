#!/usr/bin/env python3
"""Builds sales-total as packagers and users may set it up, on an x86-64 host.

Usage: build_test.py SOURCE_DIR CXX_COMPILER [unittest args]

Every way that reaches x87 arithmetic or value-unsafe floating-point options
(a sum reordered, a zero without its sign) must, through CMake, give a
program that prints the case table's totals, and, compiled directly without
the project's flags, either refuse, saying why, or give such a program. None
may print other cents. A build that lacks a library it needs must stop at
configure time and say which. Needs clang and the 32-bit C++ library, and
the aarch64 cross compiler for the check that the target decides the flags.
"""

import concurrent.futures
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import sales_total_test as suite  # noqa: E402

SOURCE = ""
CXX = ""
CLANG = shutil.which("clang++") or "clang++"

X87_REFUSAL = b"keeps excess precision"
UNSAFE_REFUSAL = b"changes the total"

# As packagers and users set them, globally: each reorders the sum or drops
# the sign of a zero. -fno-signed-zeros alone reorders nothing, so only the
# check for dropped signs can refuse it.
UNSAFE = ["-O3 -ffast-math", "-Ofast", "-O2 -fassociative-math -fno-signed-zeros -fno-trapping-math",
          "-O2 -funsafe-math-optimizations", "-O2 -fno-signed-zeros"]


def sh(argv, **kwargs):
    return subprocess.run(argv, capture_output=True, timeout=300, **kwargs)


def configure(build, *args, compiler=None):
    # Optimised, since unoptimised code stores each sum to memory, which
    # rounds it to double and hides the fault.
    return sh(["cmake", "-S", SOURCE, "-B", build, "-G", "Ninja", "-DBUILD_TESTING=OFF",
               "-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_COMPILER=" + (compiler or CXX)]
              + list(args))


def wrong_rows(program):
    """The names of the case table's rows that the program gets wrong."""
    wrong = []
    for name, stdin, total in suite.CASES:
        result = sh([program], input=stdin)
        if result.stdout != suite.output(suite.expected_total(total)):
            wrong.append("%s: %r" % (name, result.stdout[len(suite.PROMPTS):]))
    return wrong


def cmake_build(build, *args, compiler=None):
    """Returns the rows the program gets wrong, or the configure or build's refusal."""
    for step in (configure(build, *args, compiler=compiler), sh(["cmake", "--build", build])):
        if step.returncode != 0:
            return step.stdout + step.stderr
    return wrong_rows(os.path.join(build, "sales-total"))


def direct_build(folder, compiler, flags):
    """Compiles the one source file as a packager's own script might; returns
    the rows the program gets wrong, or the compiler's refusal."""
    program = os.path.join(folder, "sales-total")
    step = sh([compiler, "-std=c++17"] + flags.split() + ["-o", program,
              os.path.join(SOURCE, "src", "sales-total.cpp")])
    if step.returncode != 0:
        return step.stderr
    return wrong_rows(program)


def in_parallel(jobs):
    """Runs each named (function, args) at once; returns their results by name."""
    with concurrent.futures.ThreadPoolExecutor(len(jobs)) as pool:
        futures = {name: pool.submit(job[0], *job[1:]) for name, job in jobs.items()}
        return {name: future.result() for name, future in futures.items()}


class Folder(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)

    def path(self, name):
        path = os.path.join(self.folder.name, name.replace(" ", "_").replace("=", ""))
        os.makedirs(path, exist_ok=True)
        return path

    def assert_right(self, results):
        for name, result in results.items():
            with self.subTest(name):
                self.assertEqual(result, [])
                print("%s: the right cents" % name)

    def assert_right_or_refused(self, results, refusal):
        for name, result in results.items():
            with self.subTest(name):
                if isinstance(result, bytes):
                    self.assertIn(refusal, result)
                    print("%s: refused" % name)
                else:
                    self.assertEqual(result, [])
                    print("%s: the right cents" % name)


class Unsafe(Folder):
    def test_through_cmake(self):
        # The project's flags come after the user's and restore IEEE
        # semantics, so each of these builds and prints the right cents.
        jobs = {}
        for compiler in (CXX, CLANG):
            for flags in UNSAFE:
                name = "%s through CMake, %s" % (os.path.basename(compiler), flags)
                jobs[name] = (lambda c, f, b: cmake_build(b, "-DCMAKE_CXX_FLAGS=" + f, compiler=c),
                              compiler, flags, self.path(name))
        self.assert_right(in_parallel(jobs))

    def test_compiled_directly(self):
        # Without the project's flags the source itself holds: it refuses
        # what the compiler announces and keeps its sum precise otherwise.
        jobs = {}
        for compiler in (CXX, CLANG):
            for flags in UNSAFE:
                name = "%s directly, %s" % (os.path.basename(compiler), flags)
                jobs[name] = (direct_build, self.path(name), compiler, flags)
        self.assert_right_or_refused(in_parallel(jobs), UNSAFE_REFUSAL)


class X87(Folder):
    def test_bypasses_through_cmake(self):
        # The project's -msse2 -mfpmath=sse come after all of the user's
        # flags, so each of these prints the right cents rather than refuse.
        jobs = {}
        for compiler in (CXX, CLANG):
            cc = os.path.basename(compiler)
            reconfigured = self.path(cc + " reconfigured")
            self.assertEqual(configure(reconfigured, compiler=compiler).returncode, 0)
            ways = {
                "-m32 on reconfiguring a native folder":
                    (reconfigured, "-DCMAKE_CXX_FLAGS=-m32", "-DCMAKE_EXE_LINKER_FLAGS=-m32"),
                "-m32 in the release flags only":
                    (self.path(cc + " release"), "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -m32",
                     "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-m32"),
                "-m32 with SSE1 only":
                    (self.path(cc + " sse"), "-DCMAKE_CXX_FLAGS=-m32 -msse",
                     "-DCMAKE_EXE_LINKER_FLAGS=-m32"),
            }
            if compiler == CXX:
                # Clang itself refuses -mfpmath=387 with SSE on x86-64.
                ways["-mfpmath=387 on x86-64"] = (self.path(cc + " 387"),
                                                  "-DCMAKE_CXX_FLAGS=-mfpmath=387")
            for way, args in ways.items():
                jobs["%s through CMake, %s" % (cc, way)] = (
                    lambda c, *a: cmake_build(*a, compiler=c), compiler) + args
        self.assert_right(in_parallel(jobs))

    def test_program_refuses_x87(self):
        # Compiled without the build's flags, as a packager's own script
        # might. Clang reports no excess precision once SSE1 is on, yet adds
        # doubles on x87 until SSE2. On x86-64 only the excess precision
        # that GCC reports gives x87 away.
        ways = [(CXX, "-m32"), (CXX, "-m32 -msse2"), (CXX, "-m32 -msse2 -mfpmath=387"),
                (CXX, "-mfpmath=387"),
                (CLANG, "-m32"), (CLANG, "-m32 -msse"), (CLANG, "-m32 -march=pentium3")]
        for compiler, flags in ways:
            with self.subTest(compiler=compiler, flags=flags):
                result = sh([compiler, "-std=c++17", "-O2", "-fsyntax-only"] + flags.split()
                            + [os.path.join(SOURCE, "src", "sales-total.cpp")])
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(X87_REFUSAL, result.stderr)

    def test_target_decides_the_flags(self):
        # A compiler for another processor, configured without a toolchain
        # file, so that CMake takes this host's processor name for it.
        build = self.path("aarch64")
        compiler = shutil.which("aarch64-linux-gnu-g++") or "aarch64-linux-gnu-g++"
        for step in (configure(build, compiler=compiler), sh(["cmake", "--build", build])):
            self.assertEqual(step.returncode, 0, (step.stdout + step.stderr)[-2000:])
        # The program is for another machine, so it is not run here.
        out = sh(["file", "-b", os.path.join(build, "sales-total")]).stdout
        self.assertIn(b"ARM aarch64", out)


class Library(Folder):
    # -nostdinc++ stands in for a machine without the 32-bit C++ library.
    MISSING = b"cannot build a C++ program for this target"

    def assert_refused(self, result):
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(self.MISSING, b" ".join(result.stderr.split()))

    def test_missing_library_refused_at_configure(self):
        self.assert_refused(configure(self.path("nolib"), "-DCMAKE_CXX_FLAGS=-m32 -nostdinc++"))

    def test_missing_library_in_the_release_flags(self):
        self.assert_refused(configure(self.path("nolib-release"),
                                      "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -m32 -nostdinc++"))

    def test_checked_afresh_at_each_configure(self):
        # Once the library is there (here: the flags mended), the same folder
        # configures; a cached result would still refuse.
        build = self.path("mended")
        self.assert_refused(configure(build, "-DCMAKE_CXX_FLAGS=-m32 -nostdinc++"))
        result = configure(build, "-DCMAKE_CXX_FLAGS=-m32", "-DCMAKE_EXE_LINKER_FLAGS=-m32")
        self.assertEqual(result.returncode, 0, result.stderr[-2000:])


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
