#!/usr/bin/env python3
"""Makes the site: a folder to copy as it is to any static web host, at its
root or in a folder of its own, where the page installs as an app that
works offline. It holds index.html (the page, with the app's links and a
policy that also allows its own worker, manifest and icons), the manifest,
the icons drawn from one SVG by rsvg-convert, and the worker, which knows
each other file's SHA-256 sum.

Usage: make-site.py PAGE SITE MODULE FIRST VERSION RSVG_CONVERT OUTPUT

PAGE is the page's template, SITE the folder of the site's own sources,
FIRST what the program writes before its first read (as for make-page.py),
OUTPUT the folder to make, replaced whole when it is there.
"""

import base64
import hashlib
import importlib.util
import json
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("make_page", os.path.join(HERE, "make-page.py"))
make_page = importlib.util.module_from_spec(spec)
spec.loader.exec_module(make_page)

# The icons: each made from the one SVG at its size, with the background
# that its use wants (maskable and Apple's icons fill their square, as the
# system cuts its own shape out of them).
ICONS = [("icon-192.png", 192, "#bleed"), ("icon-512.png", 512, "#bleed"),
         ("icon-maskable-512.png", 512, "#rounded"), ("apple-touch-icon.png", 180, "#rounded")]
TYPES = {".html": "text/html; charset=utf-8", ".webmanifest": "application/manifest+json",
         ".png": "image/png"}
# Where the page's own files are allowed to come from: nothing but the
# worker, the manifest and the icons, from the site's own host.
OWN_SOURCES = {"img-src": "'self'", "manifest-src": "'self'", "worker-src": "'self'"}


def without_time(png):
    """The PNG without the chunks that could hold a time or a tool's words."""
    out, at = [png[:8]], 8
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        kind = png[at + 4:at + 8]
        if kind not in (b"tIME", b"tEXt", b"zTXt", b"iTXt"):
            out.append(png[at:at + 12 + length])
        at += 12 + length
    return b"".join(out)


def icon(rsvg, svg, size, hidden):
    # The stylesheet is given on the standard input's path, so that no file
    # is left behind.
    made = subprocess.run([rsvg, "--stylesheet", "/dev/stdin", "--width", str(size),
                           "--height", str(size), svg], input=("%s { display: none; }\n" % hidden)
                          .encode(), stdout=subprocess.PIPE, check=True).stdout
    if made[:8] != b"\x89PNG\r\n\x1a\n" or int.from_bytes(made[16:20], "big") != size:
        sys.exit("make-site.py: %s made no PNG of %d px" % (rsvg, size))
    return without_time(made)


def with_own_sources(page):
    """The page with its policy widened to the site's own files, no further."""
    match = re.search(r'(http-equiv="Content-Security-Policy" content=")([^"]*)"', page)
    if not match:
        sys.exit("make-site.py: the page has no Content-Security-Policy")
    directives = [d.strip().split() for d in match.group(2).split(";") if d.strip()]
    for name, source in OWN_SOURCES.items():
        found = [d for d in directives if d[0] == name]
        if found:
            found[0][1:] = [s for s in found[0][1:] if s != "'none'"] + [source]
        else:
            directives.append([name, source])
    policy = "; ".join(" ".join(d) for d in directives)
    return page[:match.start(2)] + policy + page[match.end(2):]


def sum_of(data):
    return "sha256-" + base64.b64encode(hashlib.sha256(data).digest()).decode()


def main():
    if len(sys.argv) != 8:
        sys.exit(__doc__)
    template, site, module, first, version, rsvg, output = sys.argv[1:]
    with open(template, encoding="utf-8") as f:
        text = f.read()
    with open(os.path.join(site, "head.html"), encoding="utf-8") as f:
        head = f.read()
    with open(os.path.join(site, "register.js"), encoding="utf-8") as f:
        register = f.read()
    # The site's lines go at the end of the head, and its script at the end
    # of the page's one script, before the page's hashes are taken.
    scripts = list(re.finditer(r"<script>.*?(</script>)", text, re.S))
    if len(scripts) != 1 or text.count("</head>") != 1:
        sys.exit("make-site.py: %s: want one inline script and one head" % template)
    # The site's script speaks in the page's status and acts on its Start
    # again.
    for name in ("status", "again"):
        if text.count('id="%s"' % name) != 1:
            sys.exit('make-site.py: %s: want one element with id="%s"' % (template, name))
    end = scripts[0].start(1)
    text = text[:end] + register + text[end:]
    text = text.replace("</head>", head + "</head>")
    with open(module, "rb") as f, open(first, "rb") as g:
        page = with_own_sources(make_page.render(template, text, f.read(), g.read(), version))

    files = {"index.html": page.encode()}
    with open(os.path.join(site, "manifest.webmanifest"), "rb") as f:
        files["manifest.webmanifest"] = f.read()
    for name, size, hidden in ICONS:
        files[name] = icon(rsvg, os.path.join(site, "icon.svg"), size, hidden)
    listed = {name: {"sum": sum_of(data), "type": TYPES[os.path.splitext(name)[1]]}
              for name, data in sorted(files.items())}
    with open(os.path.join(site, "worker.js"), encoding="utf-8") as f:
        worker = f.read()
    worker = worker.replace("@VERSION@", version).replace("@FILES@", json.dumps(listed, indent=4))
    files["worker.js"] = worker.encode()

    # Made whole beside the output and then put in its place, so that a
    # stopped build leaves no half site.
    partial = output + ".part"
    shutil.rmtree(partial, ignore_errors=True)
    os.makedirs(partial)
    for name, data in sorted(files.items()):
        with open(os.path.join(partial, name), "wb") as f:
            f.write(data)
    old = output + ".old"
    shutil.rmtree(old, ignore_errors=True)
    if os.path.isdir(output):
        os.rename(output, old)
    os.rename(partial, output)
    shutil.rmtree(old, ignore_errors=True)


if __name__ == "__main__":
    main()
