#!/usr/bin/env python3
"""Compiles sales-total for WASI directly, with each value-unsafe option set
that packagers and users give, and without the project's flags: each build
must refuse, saying why, or give a module that prints the case table's
totals under the runner. clang ignores the precise pragma on this target, so
this is what holds its sum.

Usage: wasi_build_test.py SOURCE_DIR CXX_COMPILER [unittest args] -- RUNNER...
"""

import os
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import build_test  # noqa: E402
import sales_total_test as suite  # noqa: E402

SOURCE = ""
CXX = ""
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


def main():
    global SOURCE, CXX, RUNNER
    if "--" not in sys.argv or len(sys.argv) < 4:
        sys.exit(__doc__)
    split = sys.argv.index("--")
    SOURCE, CXX = sys.argv[1], sys.argv[2]
    RUNNER = sys.argv[split + 1:]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:split], verbosity=2)


if __name__ == "__main__":
    main()
