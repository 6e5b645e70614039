// first-prompt-test - the first prompt the page shows while its module
// loads, in Chromium and Firefox: the words the build found the program
// writes before its first read, which must be those the module itself
// writes there in the same engine, with the field disabled, while the
// module is not yet run; the program's own output in their place once it
// is, with nothing of the build's left; and nothing at all on the screen
// where the program cannot run (without WebAssembly, with a module that
// does not compile) or without JavaScript (Chromium, whose driver can turn
// it off).
//
// Usage: tests/browser/first-prompt-test PAGE

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { constants, tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";

// As in page-test: every browser runs in the PID namespace whose first
// process is this test (tests/browser/first-prompt-test puts it there), so
// that none outlives it however it ends.
if (process.pid !== 1) {
    console.error("first-prompt-test: not the first process of a PID namespace of its own, where no" +
        " browser could outlive it, so nothing was done: run it as tests/browser/first-prompt-test");
    process.exit(2);
}

const { default: puppeteer } = await import("puppeteer-core");

const pagePath = process.argv[2];
if (!pagePath) {
    console.error("usage: tests/browser/first-prompt-test PAGE");
    process.exit(2);
}
const PROMPT = "Enter the sales for day 0: ";
const scratch = mkdtempSync(join(tmpdir(), "sales-total-first-prompt-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
// Chromium keeps a socket in a folder of its TMPDIR, whose path holds at
// most 107 bytes: as in page-test, its temporary files go in a /dev/shm of
// this test's namespace alone, where one can be mounted.
const shortTmp = spawnSync("mount", ["-t", "tmpfs", "-o", "mode=1777", "sales-total-first-prompt", "/dev/shm"])
    .status === 0 ? "/dev/shm" : scratch;
// Ended by a signal, as a shell reports it: 128 and the signal's number.
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(signal, () => process.exit(128 + constants.signals[signal]));
}

const pageText = readFileSync(pagePath, "utf8");
const pageUrl = pathToFileURL(resolve(pagePath)).href;
const brokenPath = join(scratch, "no-module.html");
writeFileSync(brokenPath, pageText.replace(/(<script type="application\/octet-stream" id="module">)[^<]*/,
    (_, open) => open + Buffer.from("this is no WebAssembly module").toString("base64")));
const brokenUrl = pathToFileURL(brokenPath).href;

let failed = 0, passed = 0;
function check(engine, name, ok, detail) {
    if (ok) {
        passed += 1;
    } else {
        failed += 1;
        console.log(`FAIL ${engine}: ${name}: ${JSON.stringify(detail)}`);
    }
}

// What the screen shows: its text, and the words drawn before it.
const seen = () => {
    const screen = document.getElementById("screen");
    const before = getComputedStyle(screen, "::before").content;
    // Firefox gives the rule's own attr() where Chromium gives its words.
    const drawn = before === "attr(data-first)" ? JSON.stringify(screen.getAttribute("data-first"))
        : before === "none" || before === "normal" ? "" : before;
    return { text: screen.textContent, drawn,
        field: !document.getElementById("line").disabled, status: document.getElementById("status").textContent };
};
const shown = text => JSON.stringify(text);

const engines = {
    chromium: { executablePath: "/usr/lib/chromium/chromium",
        args: process.getuid() === 0 ? ["--no-sandbox"] : [] },
    firefox: { browser: "firefox", executablePath: "/usr/bin/firefox-esr" },
};
for (const [engine, options] of Object.entries(engines)) {
    const browser = await puppeteer.launch({ ...options, headless: true,
        userDataDir: mkdtempSync(join(scratch, engine + "-")),
        env: { ...process.env, TMPDIR: shortTmp, HOME: scratch } });
    try {
        const open = async (url, before) => {
            const tab = await browser.newPage();
            if (before) await tab.evaluateOnNewDocument(before);
            await tab.goto(url);
            return tab;
        };
        // What the module itself writes before its first read, in this
        // engine: the screen once the program waits for input.
        let tab = await open(pageUrl);
        await tab.waitForFunction(() => !document.getElementById("line").disabled, { timeout: 60000 });
        const ready = await tab.evaluate(seen);
        check(engine, "once ready, the program's prompt alone",
            ready.text === PROMPT && ready.drawn === "" && ready.field, ready);
        await tab.close();

        // No frame is ever drawn for the page's script, so the module
        // never loads: what stays is what the build put in, which must be
        // the module's own words to the byte.
        tab = await open(pageUrl, () => { window.requestAnimationFrame = () => 0; });
        let got = await tab.evaluate(seen);
        check(engine, "while the module loads, what the module writes before its first read, "
            + "the field disabled", got.text === "" && ready.text !== "" && got.drawn === shown(ready.text)
            && !got.field, { loading: got, module: ready.text });
        await tab.close();

        for (const [name, url, before] of [["without WebAssembly", pageUrl,
            () => { delete globalThis.WebAssembly; }], ["with a module that does not compile", brokenUrl]]) {
            tab = await open(url, before);
            await tab.waitForFunction(() => document.getElementById("status").textContent !== "",
                { timeout: 60000 });
            got = await tab.evaluate(seen);
            check(engine, `${name}, nothing on the screen`, got.text === "" && got.drawn === "" && !got.field, got);
            await tab.close();
        }

        if (engine === "chromium") {
            tab = await browser.newPage();
            await tab.setJavaScriptEnabled(false);
            await tab.goto(pageUrl);
            got = await tab.evaluate(seen);
            check(engine, "without JavaScript, nothing on the screen", got.text === "" && got.drawn === "", got);
            await tab.close();
        }
    } finally {
        await browser.close();
    }
}
console.log(`first-prompt-test: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
