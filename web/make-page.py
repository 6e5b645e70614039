#!/usr/bin/env python3
"""Makes the page: the template with the module inlined, as base64, and a
Content-Security-Policy that allows the page's own script and style, by
their hashes, and nothing else. The screen holds, while the module loads,
what the program writes before its first read: the module run to there by
node (first-output.mjs), the node named by $NODE or else found on PATH.

Usage: make-page.py TEMPLATE MODULE VERSION OUTPUT
"""

import base64
import hashlib
import html
import os
import re
import shutil
import subprocess
import sys


def digest(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def first_output(module):
    """What the program writes before its first read, as the page shows it."""
    node = os.environ.get("NODE") or shutil.which("node") or shutil.which("nodejs")
    if not node:
        sys.exit("make-page.py: node, which runs the module to its first prompt, was not found: "
                 "install Debian's nodejs")
    made = subprocess.run([node, os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "first-output.mjs")],
                          input=module, stdout=subprocess.PIPE, check=False)
    if made.returncode != 0:
        sys.exit("make-page.py: %s first-output.mjs: exit status %d" % (node, made.returncode))
    return made.stdout.decode("utf-8")


def render(template, page, module, version):
    """The page made of the template's text PAGE and the module's bytes."""
    encoded = base64.b64encode(module).decode()
    page = page.replace("@VERSION@", version).replace("@MODULE@", encoded)
    page = page.replace("@FIRST@", html.escape(first_output(module), quote=True))
    # The hashes are of the blocks' text exactly as the browser reads it.
    scripts = re.findall(r"<script>(.*?)</script>", page, re.S)
    styles = re.findall(r"<style>(.*?)</style>", page, re.S)
    if len(scripts) != 1 or len(styles) != 1:
        sys.exit("make-page.py: %s: want one inline script and one style" % template)
    page = page.replace("@SCRIPT_HASH@", digest(scripts[0]))
    return page.replace("@STYLE_HASH@", digest(styles[0]))


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    template, module, version, output = sys.argv[1:]
    with open(template, encoding="utf-8") as f:
        text = f.read()
    with open(module, "rb") as f:
        page = render(template, text, f.read(), version)
    # Written whole and then renamed, so that a stopped build leaves no half page.
    partial = output + ".part"
    with open(partial, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
