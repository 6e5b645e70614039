#!/usr/bin/env python3
"""Makes the page: the template with the module inlined, as base64, and a
Content-Security-Policy that allows the page's own script and style, by
their hashes, and nothing else. While the module loads, the screen shows
the bytes of the file FIRST: what the program writes before its first read,
as first-output.py found them.

Usage: make-page.py TEMPLATE MODULE FIRST VERSION OUTPUT
"""

import base64
import hashlib
import html
import os
import re
import sys


def digest(text):
    return "sha256-" + base64.b64encode(hashlib.sha256(text.encode()).digest()).decode()


def render(template, page, module, first, version):
    """The page made of the template's text PAGE, the module's bytes and the
    program's bytes before its first read."""
    encoded = base64.b64encode(module).decode()
    page = page.replace("@VERSION@", version).replace("@MODULE@", encoded)
    page = page.replace("@FIRST@", html.escape(first.decode("utf-8"), quote=True))
    # The hashes are of the blocks' text exactly as the browser reads it.
    scripts = re.findall(r"<script>(.*?)</script>", page, re.S)
    styles = re.findall(r"<style>(.*?)</style>", page, re.S)
    if len(scripts) != 1 or len(styles) != 1:
        sys.exit("make-page.py: %s: want one inline script and one style" % template)
    page = page.replace("@SCRIPT_HASH@", digest(scripts[0]))
    return page.replace("@STYLE_HASH@", digest(styles[0]))


def main():
    if len(sys.argv) != 6:
        sys.exit(__doc__)
    template, module, first, version, output = sys.argv[1:]
    with open(template, encoding="utf-8") as f:
        text = f.read()
    with open(module, "rb") as f, open(first, "rb") as g:
        page = render(template, text, f.read(), g.read(), version)
    # Written whole and then renamed, so that a stopped build leaves no half page.
    partial = output + ".part"
    with open(partial, "w", encoding="utf-8", newline="\n") as f:
        f.write(page)
    os.replace(partial, output)


if __name__ == "__main__":
    main()
