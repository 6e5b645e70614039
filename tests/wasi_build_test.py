#!/usr/bin/env python3
"""Compiles sales-total for WASI directly, with each value-unsafe option set
that packagers and users give, and without the project's flags: each build
must refuse, saying why, or give a module that prints the case table's
totals under the runner. clang ignores the precise pragma on this target, so
this is what holds its sum. And runs the wasi preset in a copy of the source,
where the site cannot be made, and with another wasm-opt first on PATH.

Usage: wasi_build_test.py SOURCE_DIR CXX_COMPILER MODULE [unittest args] -- RUNNER...

MODULE is the module that the preset built from SOURCE_DIR.
"""

import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_test  # noqa: E402
import sales_total_test as suite  # noqa: E402

SOURCE = ""
CXX = ""
MODULE = ""
RUNNER = []


class Unsafe(unittest.TestCase):
    def test_compiled_directly(self):
        suite.STDLIB, suite.SYSTEM = "libc++", "WASI"
        with tempfile.TemporaryDirectory() as folder:
            module = os.path.join(folder, "sales-total.wasm")
            for flags in build_test.UNSAFE:
                with self.subTest(flags):
                    step = build_test.sh([CXX, "--target=wasm32-wasi", "-std=c++17"]
                                         + flags.split() + ["-o", module,
                                         os.path.join(SOURCE, "src", "sales-total.cpp")])
                    if step.returncode != 0:
                        self.assertIn(build_test.UNSAFE_REFUSAL, step.stderr)
                        print("%s: refused" % flags)
                        continue
                    wrong = []
                    for name, stdin, total in suite.CASES:
                        result = subprocess.run(RUNNER + [module], input=stdin,
                                                capture_output=True, timeout=suite.TIMEOUT)
                        if result.stdout != suite.output(suite.expected_total(total)):
                            wrong.append("%s: %r" % (name, result.stdout[len(suite.PROMPTS):]))
                    self.assertEqual(wrong, [])
                    print("%s: the right cents" % flags)
                    os.remove(module)


def copy_source(folder):
    """The source alone, without its builds, so that the preset's folder in
    the copy is a new one."""
    copy = os.path.join(folder, "source")
    shutil.copytree(SOURCE, copy, symlinks=True, ignore=lambda where, names: [
        name for name in names if where == SOURCE and name in ("build", "node_modules", ".git")])
    return copy


class Preset(unittest.TestCase):
    def test_fails_naming_what_the_page_and_site_need(self):
        """Each tool the page or the site is made with hidden, as on a machine
        without its package: every copy CMake could find, under each of its
        names, is covered, in a mount namespace of the test's own, by a file
        that is not a program."""
        namespace = ["unshare", "--mount", "--propagation", "private"]
        if os.geteuid() != 0:
            namespace[1:1] = ["--user", "--map-root-user"]
        if subprocess.run(namespace + ["true"], capture_output=True).returncode != 0:
            self.skipTest("no mount namespace can be made here to hide a tool in")
        for names, package in [(["rsvg-convert"], "librsvg2-bin"), (["c++", "g++"], "g++")]:
            with self.subTest(names[0]):
                found = {os.path.realpath(os.path.join(folder, name))
                         for folder in os.environ["PATH"].split(os.pathsep)
                         + ["/usr/local/bin", "/usr/bin", "/bin", "/usr/local/sbin", "/usr/sbin", "/sbin"]
                         for name in names if os.path.isfile(os.path.join(folder, name))}
                self.assertTrue(found, names)
                with tempfile.TemporaryDirectory() as folder:
                    source = copy_source(folder)
                    blank = os.path.join(folder, "not-a-program")
                    open(blank, "w").close()
                    hide = "".join('mount --bind "$0" "%s" && ' % path for path in sorted(found))
                    # Configured and built, as the workflow does before its tests, which
                    # would run this test again.
                    step = subprocess.run(namespace + ["sh", "-c", hide + "cd %s && cmake --preset wasi "
                                          "&& cmake --build --preset wasi" % shlex.quote(source), blank],
                                          capture_output=True, timeout=1800)
                    said = (step.stdout + step.stderr).decode(errors="replace")
                    self.assertNotEqual(step.returncode, 0, said)
                    self.assertIn("CMake Error", said)
                    # CMake wraps the message's lines.
                    words = " ".join(said.split())
                    self.assertIn(names[0], words)
                    self.assertIn("install Debian's %s" % package, words)

    def test_first_output_stops_at_the_first_read(self):
        """first-output.py on small programs: the words written before the
        first read, also where the build is itself traced (a tracer's child
        can be traced by no other, which strace would need); a program that
        ends or writes to standard error first fails, named, and leaves no
        output."""
        cxx = shutil.which("c++") or shutil.which("g++")
        self.assertTrue(cxx, "the C++ compiler, which the preset needs, is not on PATH")
        tracer = shutil.which("strace")
        rows = [("waits", 'printf "ask: "; read x', [], b"ask: "),
                ("waits, traced", 'printf "ask: "; read x', ["traced"], b"ask: "),
                ("ends first", 'printf "ask: "', [], "ended (status 0) before its first read"),
                ("writes to standard error", 'printf "oops" >&2; read x', [],
                 "writes to standard error before its first read")]
        for name, script, how, want in rows:
            with self.subTest(name), tempfile.TemporaryDirectory() as folder:
                if how and not tracer:
                    self.skipTest("strace, which traces the build here, is not installed")
                program = os.path.join(folder, "program")
                with open(program, "w") as f:
                    f.write("#!/bin/sh\n" + script + "\n")
                os.chmod(program, 0o755)
                output = os.path.join(folder, "out", "first-output.txt")
                os.mkdir(os.path.dirname(output))
                command = [sys.executable, "-I", "-S", os.path.join(SOURCE, "web", "first-output.py"),
                           cxx, program, output]
                if how:
                    command = [tracer, "-f", "-o", os.devnull, "--"] + command
                step = subprocess.run(command, capture_output=True, timeout=120)
                said = step.stderr.decode(errors="replace")
                if isinstance(want, bytes):
                    self.assertEqual(step.returncode, 0, said)
                    with open(output, "rb") as f:
                        self.assertEqual(f.read(), want)
                else:
                    self.assertNotEqual(step.returncode, 0, said)
                    self.assertIn(want, said)
                    self.assertFalse(os.listdir(os.path.dirname(output)))

    def test_wasm_opt_first_on_path_changes_no_byte(self):
        """A wasm-opt of no package first on PATH, which would change the
        module's bytes and says so wherever it runs."""
        with tempfile.TemporaryDirectory() as folder:
            source = copy_source(folder)
            tools = os.path.join(folder, "tools")
            os.mkdir(tools)
            ran = os.path.join(folder, "ran")
            with open(os.path.join(tools, "wasm-opt"), "w") as f:
                f.write('#!/bin/sh\n'
                        'echo "$@" >>%s\n'
                        'while [ "$#" -gt 1 ]; do\n'
                        '    [ "$1" = -o ] && printf "not the module" >>"$2"\n'
                        '    shift\n'
                        'done\n' % shlex.quote(ran))
            os.chmod(os.path.join(tools, "wasm-opt"), 0o755)
            env = dict(os.environ, PATH=tools + os.pathsep + os.environ["PATH"])
            for step in (["cmake", "--preset", "wasi"], ["cmake", "--build", "--preset", "wasi",
                                                         "--verbose"]):
                result = subprocess.run(step, cwd=source, env=env, capture_output=True,
                                        timeout=1800)
                said = (result.stdout + result.stderr).decode(errors="replace")
                self.assertEqual(result.returncode, 0, said)
            self.assertIn("/usr/bin/wasm-opt -Oz", said)
            self.assertFalse(os.path.exists(ran), "the wasm-opt first on PATH ran")
            with open(os.path.join(source, "build", "wasi", "sales-total.wasm"), "rb") as f:
                again = f.read()
            with open(MODULE, "rb") as f:
                self.assertTrue(again == f.read(), "the module's bytes differ from the preset's")


def main():
    global SOURCE, CXX, MODULE, RUNNER
    if "--" not in sys.argv or len(sys.argv) < 5:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    SOURCE, CXX, MODULE = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    RUNNER = sys.argv[split + 1:]
    unittest.main(argv=[sys.argv[0]] + sys.argv[4:split], verbosity=2)


if __name__ == "__main__":
    main()
