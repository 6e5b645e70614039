// page-test - the page in Chromium, Firefox and WebKit, opened from disk,
// typed at as a person would: each screen must be what a terminal shows for
// the native program given the same lines, and the page must treat people
// as a terminal does.
//
// Usage: tests/browser/page-test PAGE PROGRAM [--engines LIST] [--screenshot PNG]
// (which runs this file as the first process of a namespace of its own)
//
// PAGE is the built sales-total-VERSION.html; PROGRAM a native build that
// links libc++, as the module does. LIST is some of chromium,firefox,webkit
// (all by default). WebKit runs as WebKitGTK's MiniBrowser, which needs a
// display: run the whole test under xvfb-run.
//
// What each engine's driver can do decides where a row runs. Chromium, by
// the DevTools protocol, emulates a phone (its viewport meta, touch), print
// media, a dark scheme and JavaScript turned off; Firefox, by WebDriver BiDi,
// and Chromium run a script before the page's own (WebAssembly removed);
// WebKitGTK's classic WebDriver can do neither, nor read the console, and
// its window is no narrower than 447 px. Every other row runs in all three.

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { constants, tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

// Every browser runs in the PID namespace whose first process is this test
// (tests/browser/page-test puts it there), so that none outlives it,
// however it ends: the kernel kills what is left in the namespace when the
// test is gone. The namespace's own /proc is what sessions.py reads its
// program's state from.
if (process.pid !== 1) {
    console.error("page-test: not the first process of a PID namespace of its own, where no browser" +
        " could outlive it, so nothing was done: run it as tests/browser/page-test");
    process.exit(2);
}

const { default: puppeteer } = await import("puppeteer-core");
const { Builder } = await import("selenium-webdriver");
const { default: remote } = await import("selenium-webdriver/remote/index.js");
const { default: portprober } = await import("selenium-webdriver/net/portprober.js");
const { clipboardPage, leftInField, pasteEvent, puppeteerPage, seleniumPage } = await import("./typing.mjs");

const here = dirname(fileURLToPath(import.meta.url));
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const CHROMIUM = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"];
const FIREFOX = "/usr/bin/firefox-esr";
const WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const PHONE = { width: 360, height: 740 };
// A desktop window, and a phone whose on-screen keyboard is up.
const DESKTOP = { width: 1280, height: 720 };
const PHONE_KEYBOARD = { width: 393, height: 380 };
// The least a finger hits reliably, in CSS px.
const FINGER = 44;
// A step is one synchronous run of a small module; a browser on a busy
// machine may still take seconds to start or to answer.
const STEP_TIMEOUT = 20000;

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    if (at < 0) return fallback;
    const [value] = args.splice(at, 2).slice(1);
    return value;
};
const engines = option("--engines", "chromium,firefox,webkit").split(",");
const screenshot = option("--screenshot", "");
if (args.length !== 2) {
    console.error("usage: tests/browser/page-test PAGE PROGRAM [--engines LIST] [--screenshot PNG]");
    process.exit(2);
}
const pageUrl = pathToFileURL(resolve(args[0])).href;
const pageBytes = readFileSync(args[0]);
const pageText = pageBytes.toString("utf8");
const version = (basename(args[0]).match(/^sales-total-(.+)\.html$/) || [])[1];

// Any static host: here one on the loopback address that serves the page
// and answers everything else 404, so that a request the page made would
// show up as well as fail. It also serves the page inside a frame
// sandboxed as sites that embed pages sandbox them.
const served = [];
const embedPath = "/embedded.html";
const host = createServer((request, response) => {
    served.push(request.url);
    if (request.url === "/" + basename(args[0])) {
        response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        response.end(pageBytes);
    } else if (request.url === embedPath) {
        response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        response.end(`<!DOCTYPE html><title>An embedding site</title>
<link rel="icon" href="data:,">
<iframe sandbox="allow-scripts" src="/${basename(args[0])}" width="400" height="600"></iframe>`);
    } else {
        response.writeHead(404);
        response.end();
    }
});
await new Promise(ready => host.listen(0, "127.0.0.1", ready));
const origin = `http://127.0.0.1:${host.address().port}`;
const hostedUrl = `${origin}/${basename(args[0])}`;
const embedUrl = origin + embedPath;

const made = spawnSync("python3", [join(here, "sessions.py"), args[1]], { encoding: "utf8" });
if (made.status !== 0) {
    console.error("page-test: sessions.py failed:\n" + made.stderr);
    process.exit(1);
}
const { sessions: typed, left_out: leftOut } = JSON.parse(made.stdout);
if (typed.length === 0) {
    console.error("page-test: no session to type");
    process.exit(1);
}
// A line still in the field is handed over, without its line break, by
// Ctrl-D and by End of input alike: a session with one is typed both ways.
const sessions = typed.flatMap(session => {
    const handedOver = session.steps.findIndex((s, i) => s.key === "Ctrl-D" && s.text !== "" &&
        (session.steps[i + 1] || {}).key === "Ctrl-D" && session.steps[i + 1].text === "");
    return handedOver < 0 ? [session]
        : [session, { ...session, name: session.name + ", by End of input", endButton: handedOver }];
});

// Every browser's profile, temporary files, caches and crash reports go in
// one folder of ours, removed however the test ends; the user's own home
// is left as it was.
const scratch = mkdtempSync(join(tmpdir(), "sales-total-page-"));
const removeScratch = () => rmSync(scratch, { recursive: true, force: true });
process.on("exit", removeScratch);
// Ended by a signal, as a shell reports it: 128 and the signal's number.
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(signal, () => process.exit(128 + constants.signals[signal]));
}
// Chromium keeps a socket in a folder of its TMPDIR, and a socket's path
// holds at most 107 bytes, so a long TMPDIR would keep it from starting: its
// temporary files go in a /dev/shm of this test's namespace alone, which
// ends with it, where one can be mounted.
const shortTmp = spawnSync("mount", ["-t", "tmpfs", "-o", "mode=1777", "sales-total-page", "/dev/shm"])
    .status === 0 ? "/dev/shm" : scratch;
const browserEnv = { ...process.env, TMPDIR: shortTmp, HOME: scratch,
    XDG_CACHE_HOME: join(scratch, "cache"), XDG_CONFIG_HOME: join(scratch, "config"),
    XDG_DATA_HOME: join(scratch, "data") };

// The page with a module that does not compile, and with one that compiles
// but asks for a call no WASI host has: the policy is untouched, as the
// module is data to it.
const withModule = (name, bytes) => {
    const path = join(scratch, name);
    writeFileSync(path, pageText.replace(/(<script type="application\/octet-stream" id="module">)[^<]*/,
        (_, open) => open + Buffer.from(bytes).toString("base64")));
    return pathToFileURL(path).href;
};
const wasmName = text => [text.length, ...Buffer.from(text)];
const clipboardUrl = clipboardPage(scratch);
const brokenUrl = withModule("no-module.html", Buffer.from("this is no WebAssembly module"));
const unlinkedUrl = withModule("unlinked-module.html", [0, 0x61, 0x73, 0x6d, 1, 0, 0, 0,
    1, 4, 1, 0x60, 0, 0,
    2, 31, 1, ...wasmName("wasi_snapshot_preview1"), ...wasmName("none"), 0, 0]);

// Each cause in the page's own words, apart from the others': a module
// that cannot be linked must not pass for one that does not compile.
const CANNOT = { none: /^This browser cannot run WebAssembly\b/,
    broken: /^This browser could not load the program \(/,
    unlinked: /^The program cannot start in this browser \(.*\)\.$/ };

let passed = 0;
const failures = [];
function check(engine, name, ok, detail = "") {
    if (ok) {
        passed += 1;
    } else {
        failures.push(`${engine}: ${name}${detail ? ": " + detail : ""}`);
        console.log(`FAIL ${engine}: ${name}${detail ? "\n" + detail : ""}`);
    }
}

// Watches, in each document the page opens in, for what a person cannot
// see: the browser's own Ctrl-D action let through, focus leaving the
// field, errors and the policy's reports (where no script could run
// earlier, from here on).
const instrument = () => {
    const field = document.getElementById("line");
    window.ctrlD = [];
    window.blurs = 0;
    window.blocked = window.blocked || [];
    window.errors = [];
    window.addEventListener("keydown", e => {
        if (e.ctrlKey && e.key.toLowerCase() === "d") window.ctrlD.push(e.defaultPrevented);
    });
    if (field) field.addEventListener("blur", () => { window.blurs += 1; });
    window.addEventListener("error", e => window.errors.push(String(e.message)));
    if (!window.watched) {
        document.addEventListener("securitypolicyviolation",
            e => window.blocked.push(e.violatedDirective + " " + e.blockedURI));
    }
};

// The step under way, for a failure's message.
let doing = "";
async function waitFor(page, fn, what, ...a) {
    doing = what;
    const deadline = Date.now() + STEP_TIMEOUT;
    for (;;) {
        if (await page.eval(fn, ...a)) return;
        if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
        await new Promise(r => setTimeout(r, 20));
    }
}

async function open(page, url) {
    await page.open(url);
    await waitFor(page, () => document.querySelector("[role=log]").textContent.length > 0,
        "the first prompt");
    await page.eval(instrument);
}

const idle = () => {
    const log = document.querySelector("[role=log]");
    return log.getAttribute("aria-busy") === "false" && document.getElementById("line").value === "";
};

const state = () => {
    const log = document.querySelector("[role=log]");
    const statusLine = document.getElementById("status");
    const field = document.getElementById("line");
    const doc = document.documentElement;
    // Where the program's own text, as drawn, runs right to left.
    const reversed = [];
    for (const node of log.childNodes) {
        if (node.nodeType !== Node.TEXT_NODE || !/^\S\S/.test(node.data)) continue;
        const at = i => {
            const range = document.createRange();
            range.setStart(node, i);
            range.setEnd(node, i + 1);
            return range.getBoundingClientRect();
        };
        const [a, b] = [at(0), at(1)];
        if (a.top === b.top && b.left < a.left) reversed.push(node.data.slice(0, 20));
    }
    return {
        screen: log.textContent,
        elements: log.querySelectorAll("*:not(span.typed):not(span.stderr), span *").length,
        stderr: Array.from(log.querySelectorAll("span.stderr"), e => e.textContent).join(""),
        reversed,
        status: statusLine.textContent,
        statusInLog: log.contains(statusLine),
        focus: document.activeElement && (document.activeElement.id || document.activeElement.tagName),
        enabled: ["line", "send", "end", "again"]
            .filter(id => document.getElementById(id) && !document.getElementById(id).disabled),
        scroll: doc.scrollWidth,
        width: doc.clientWidth,
        ctrlD: window.ctrlD,
        blurs: window.blurs,
        blocked: window.blocked,
        fieldValue: field.value,
    };
};

// Which Ctrl-D is pressed: without Shift, with it, and with Caps Lock on,
// in turn, so that every session's end is reached all three ways.
let ctrlDs = 0;
const CTRL_D = ["", "Shift", "Caps Lock"];

// Types one session, as a person would, and checks what it leaves. Every
// other session sends its lines with the Send button and ends with End of
// input, instead of Enter and Ctrl-D; after the end, Enter and Space are
// pressed as if the user had not looked.
async function typeSession(engine, page, session, index) {
    const buttons = index % 2 === 1;
    let pressed = 0;
    // A paste is copied before the page opens, as the copy needs a page.
    const paste = session.steps.find(s => s.key === "paste");
    let copied = false;
    if (paste) {
        copied = await page.copy(paste.pasted);
        await open(page, pageUrl);
    }
    let field = "";
    for (const [i, { text, key, pasted }] of session.steps.entries()) {
        if (session.endButton === i - 1) continue;
        const how = key === "Ctrl-D" && !buttons && session.endButton !== i
            ? CTRL_D[ctrlDs++ % CTRL_D.length] : "";
        const what = `${session.name}: step ${i + 1}, ${JSON.stringify(text)} then ` +
            (how ? `Ctrl-D with ${how}` : key);
        doing = what;
        if (session.endButton === i || (key === "Ctrl-D" && buttons)) {
            if (text) await page.type(text, "");
            await page.click("#end");
        } else if (key === "Enter" && buttons) {
            await page.type(text, "");
            await page.eval(() => { window.blurs = 0; });
            await page.tap("#send");
            const after = await page.eval(state);
            if (after.enabled.includes("line")) {
                check(engine, what + ": focus stays in the field",
                    after.focus === "line" && after.blurs === 0, `focus ${after.focus}, ${after.blurs} blurs`);
            }
        } else if (key === "paste" && !copied) {
            await pasteEvent(page, text, pasted);
        } else {
            if (key === "Ctrl-D") pressed += 1;
            await page.type(text, key, how);
        }
        field = leftInField(field, session.steps[i]);
        if (i < session.steps.length - 1) {
            await waitFor(page, left => document.querySelector("[role=log]").getAttribute("aria-busy") ===
                "false" && document.getElementById("line").value === left, what, field);
        }
    }
    // Enter and Space at once, as a doubled key or a hand resting on the
    // keyboard would give them.
    await page.press("Enter");
    await page.press(" ");
    await waitFor(page, () => document.querySelector("[role=log]").getAttribute("aria-busy") === "false",
        `${session.name}: the end`);
    const seen = await page.eval(state);
    check(engine, session.name, seen.screen === session.screen,
        `screen ${JSON.stringify(seen.screen)}\n  want ${JSON.stringify(session.screen)}`);
    check(engine, session.name + ": no markup on the screen", seen.elements === 0,
        `${seen.elements} elements`);
    check(engine, session.name + ": error style on standard error alone", seen.stderr === session.stderr,
        JSON.stringify(seen.stderr));
    check(engine, session.name + ": the program's text runs left to right", seen.reversed.length === 0,
        JSON.stringify(seen.reversed));
    check(engine, session.name + ": the end said in words, with the exit status, beside the screen",
        /^Finished\b/.test(seen.status) && seen.status.toLowerCase().includes(`exit status ${session.status}`) &&
        !seen.statusInLog, JSON.stringify(seen.status));
    check(engine, session.name + ": after the end, focus on the status and only Start again enabled",
        seen.focus === "status" && seen.enabled.join() === "again", `focus ${seen.focus}, enabled ${seen.enabled}`);
    check(engine, session.name + ": fits without sideways scrolling", seen.scroll <= seen.width,
        `scrollWidth ${seen.scroll} in ${seen.width}`);
    check(engine, session.name + ": the browser's own Ctrl-D action prevented",
        seen.ctrlD.length === pressed && seen.ctrlD.every(Boolean), JSON.stringify(seen.ctrlD));
    check(engine, session.name + ": nothing blocked by the page's policy", seen.blocked.length === 0,
        seen.blocked.join("\n"));
    await page.click("#again");
    await waitFor(page, () => document.querySelector("[role=log]").textContent ===
        "Enter the sales for day 0: ", `${session.name}: the start again`);
    const again = await page.eval(state);
    check(engine, session.name + ": after Start again, focus in the field", again.focus === "line",
        `focus ${again.focus}`);
    await page.eval(() => { window.ctrlD = []; });
}

// What the page holds that a failed step may explain: errors, the policy's
// reports and where the page stood.
async function diagnose(page, logged) {
    let inPage = {};
    try {
        inPage = await page.eval(() => ({ errors: window.errors || [], blocked: window.blocked || [],
            screen: (document.querySelector("[role=log]") || {}).textContent,
            status: (document.getElementById("status") || {}).textContent }));
    } catch (error) {
        inPage = { unreadable: String(error) };
    }
    return `\n  console: ${JSON.stringify(logged)}\n  page: ${JSON.stringify(inPage)}`;
}

async function typeSessions(engine, page, logged) {
    await open(page, pageUrl);
    const first = await page.eval(state);
    check(engine, "the first prompt on opening", first.screen === "Enter the sales for day 0: ",
        JSON.stringify(first.screen));
    check(engine, "on opening, focus in the field", first.focus === "line", `focus ${first.focus}`);
    for (const [index, session] of sessions.entries()) {
        try {
            await typeSession(engine, page, session, index);
        } catch (error) {
            check(engine, doing, false, String(error.message) + await diagnose(page, logged));
            await open(page, pageUrl);
        }
    }
}

// Start again in the middle of a week, with an amount typed and not sent:
// the new run starts from an empty field, and the week typed after it
// totals as at a terminal, in nothing of the old run's.
async function startAgainMidWeek(engine, page) {
    const name = "Start again with an amount typed and not sent";
    try {
        await open(page, pageUrl);
        await page.type("5", "Enter");
        await waitFor(page, idle, `${name}: 5 sent`);
        await page.type("6", "");
        await page.click("#again");
        await waitFor(page, () => document.querySelector("[role=log]").textContent ===
            "Enter the sales for day 0: ", `${name}: the start again`);
        const field = await page.eval(() => document.getElementById("line").value);
        check(engine, `${name}: the field empty`, field === "", JSON.stringify(field));
        await typeWorked(page);
        const seen = await page.eval(state);
        check(engine, `${name}: the week after it`, seen.screen === sessions[0].screen,
            JSON.stringify(seen.screen));
    } catch (error) {
        check(engine, name, false, String(error.message));
    }
}

// Enter while an input method composes a word picks the word: it sends
// nothing. Browsers mark that Enter with isComposing, Safari with the key
// code 229 alone; no driver here composes, so the events are the page's.
async function composing(engine, page) {
    for (const [how, init, code] of [["isComposing", { isComposing: true }, 13],
        ["key code 229", {}, 229]]) {
        const name = `Enter during a composition (${how}) sends nothing`;
        try {
            await open(page, pageUrl);
            await page.type("12", "");
            const sent = await page.eval((init, code) => {
                const field = document.getElementById("line");
                for (const type of ["keydown", "keypress", "keyup"]) {
                    const event = new KeyboardEvent(type, { key: "Enter", code: "Enter", bubbles: true,
                        cancelable: true, ...init });
                    Object.defineProperty(event, "keyCode", { value: code });
                    field.dispatchEvent(event);
                }
                return { field: field.value, screen: document.querySelector("[role=log]").textContent };
            }, init, code);
            check(engine, name, sent.field === "12" && sent.screen === "Enter the sales for day 0: ",
                JSON.stringify(sent));
        } catch (error) {
            check(engine, name, false, String(error.message));
        }
    }
}

// The worked session again, left on the screen for the layout, the
// accessibility checks and the screenshot.
async function typeWorked(page) {
    for (const { text, key } of sessions[0].steps) {
        await page.type(text, key);
        await waitFor(page, idle, "the worked session");
    }
}

// Blank lines sent one after another, with no step of the driver's
// scrolling the page: the field and the newest character stay in view, as
// at a terminal. Then the user scrolls back to read, and sends again.
async function scrolling(engine, page, size, phone, count) {
    const inView = () => {
        const log = document.querySelector("[role=log]");
        const walker = document.createTreeWalker(log, NodeFilter.SHOW_TEXT);
        let last = null;
        while (walker.nextNode()) last = walker.currentNode;
        const range = document.createRange();
        range.setStart(last, last.length - 1);
        range.setEnd(last, last.length);
        const height = document.documentElement.clientHeight;
        const within = r => r.height > 0 && r.top >= 0 && r.bottom <= height;
        const newest = range.getBoundingClientRect();
        const field = document.getElementById("line").getBoundingClientRect();
        return { ok: within(newest) && within(field), newest: [newest.top, newest.bottom],
            field: [field.top, field.bottom], height, lines: log.textContent.split("\n").length };
    };
    const name = `${count} blank lines at ${size.width}x${size.height}`;
    await page.size(size, phone);
    await open(page, pageUrl);
    for (let i = 0; i < count; i += 1) {
        await page.type("", "Enter");
        await waitFor(page, idle, `${name}: line ${i + 1}`);
    }
    let seen = await page.eval(inView);
    check(engine, `${name}: the field and the newest character in view`, seen.ok, JSON.stringify(seen));
    await page.eval(() => window.scrollTo(0, 0));
    await page.type("", "Enter");
    await waitFor(page, idle, `${name}: the line sent after scrolling back`);
    seen = await page.eval(inView);
    check(engine, `${name}: a line sent after scrolling back brings them into view again`, seen.ok,
        JSON.stringify(seen));
}

// Where the program cannot run, the page says so, in the words of the
// cause (WORDS), takes no input and says it is not busy.
async function cannotRun(engine, page, name, url, words) {
    try {
        await page.open(url);
        await waitFor(page, () => document.getElementById("status").textContent !== "",
            `${name}: a word in the status`);
        const seen = await page.eval(state);
        check(engine, `${name}: the status says so, every control disabled, nothing on the screen`,
            words.test(seen.status) && seen.enabled.length === 0 && seen.screen === "" &&
            (await page.eval(() => document.querySelector("[role=log]").getAttribute("aria-busy"))) !== "true",
            JSON.stringify({ status: seen.status, enabled: seen.enabled, screen: seen.screen }));
    } catch (error) {
        check(engine, name, false, String(error.message));
    }
}

// The page inside a frame sandboxed with scripts alone: Enter and Send
// still give the lines, though no form may be submitted there.
async function embedded(engine, page) {
    try {
        const steps = sessions[0].steps;
        // As a person does, into the frame first.
        await page.click("#line");
        for (const [i, { text, key }] of steps.entries()) {
            await page.type(text, i === steps.length - 1 ? "" : key);
            if (i === steps.length - 1) await page.click("#send");
            await waitFor(page, idle, `embedded: step ${i + 1}, ${JSON.stringify(text)}`);
        }
        const seen = await page.eval(state);
        check(engine, "the worked session in a sandboxed frame", seen.screen === sessions[0].screen,
            JSON.stringify(seen.screen));
    } catch (error) {
        check(engine, "the worked session in a sandboxed frame", false, String(error.message));
    }
}

// The same page from a web host: the worked session, and nothing asked of
// the host but the page.
async function fromHost(engine, page) {
    served.length = 0;
    await open(page, hostedUrl);
    await typeWorked(page);
    const seen = await page.eval(state);
    check(engine, "the worked session from a web host", seen.screen === sessions[0].screen,
        JSON.stringify(seen.screen));
    check(engine, "the host was asked for the page alone",
        served.length === 1 && served[0] === "/" + basename(args[0]), served.join(" "));
}

async function axe(page) {
    return page.eval(`async () => { ${axeSource}
        const r = await axe.run(document);
        return r.violations.filter(v => v.impact === "serious" || v.impact === "critical")
            .map(v => v.id + ": " + v.help); }`);
}

async function pageChecks(engine, page) {
    const layout = await page.eval(() => ({
        scroll: document.documentElement.scrollWidth,
        width: document.documentElement.clientWidth,
        label: Array.from(document.getElementById("line").labels || [], l => l.textContent.trim()),
        end: document.getElementById("end").textContent,
        resources: performance.getEntriesByType("resource").map(e => e.name),
        policy: (document.querySelector("meta[http-equiv=Content-Security-Policy]") || {}).content,
        title: document.title,
        heading: document.querySelector("h1").textContent,
        small: Array.from(document.querySelectorAll("input, button"), e => [e.id, e.getBoundingClientRect()])
            .filter(([, r]) => r.width < 44 || r.height < 44).map(([id, r]) => `${id} ${r.width}x${r.height}`),
    }));
    // Each source the policy names is one that no request can come from,
    // and what default-src does not cover is closed too.
    const directives = new Map((layout.policy || "").split(";").map(d => d.trim().split(/\s+/))
        .map(([name, ...sources]) => [name, sources]));
    check(engine, "the page's policy allows no request",
        /^default-src 'none';/.test(layout.policy) && [...directives.values()].flat().every(source =>
            /^('none'|'wasm-unsafe-eval'|'sha256-[A-Za-z0-9+/]+=*'|data:)$/.test(source)) &&
        ["base-uri", "form-action"].every(d => (directives.get(d) || []).join() === "'none'"),
        layout.policy);
    check(engine, `fits ${layout.width} px without sideways scrolling`,
        layout.scroll <= layout.width, `scrollWidth ${layout.scroll}`);
    check(engine, "the field has one label, which names End of input",
        layout.label.length === 1 && layout.label[0].includes(layout.end), JSON.stringify(layout.label));
    check(engine, "the page fetched nothing", layout.resources.length === 0,
        layout.resources.join(" "));
    check(engine, "the version in the title and the heading",
        layout.title === `sales-total ${version}` && layout.heading === layout.title,
        JSON.stringify([layout.title, layout.heading]));
    check(engine, `every control at least ${FINGER} by ${FINGER} px`, layout.small.length === 0,
        layout.small.join(", "));
    const found = await axe(page);
    check(engine, "axe-core finds no serious or critical violation", found.length === 0,
        found.join("\n"));
    return layout.width;
}

// What only Chromium's protocol can ask: the phone's own layout, the dark
// scheme, print and JavaScript turned off.
async function chromiumChecks(page, p) {
    const width = await p.eval(() => document.documentElement.clientWidth);
    check("chromium", `laid out at a phone's ${PHONE.width} px in phone mode`, width === PHONE.width,
        `${width} px`);
    await page.emulateMediaFeatures([{ name: "prefers-color-scheme", value: "dark" }]);
    const found = await axe(p);
    check("chromium", "axe-core finds no serious or critical violation in the dark scheme",
        found.length === 0, found.join("\n"));
    await page.emulateMediaFeatures([]);
    await page.emulateMediaType("print");
    const printed = await p.eval(() => {
        const screen = document.querySelector("[role=log]");
        return Array.from(document.body.querySelectorAll("*"))
            .filter(e => e.getClientRects().length > 0 && !screen.contains(e) && !e.contains(screen))
            .map(e => e.id || e.tagName);
    });
    check("chromium", "printing prints the screen alone", printed.length === 0, printed.join(" "));
    await page.emulateMediaType(null);
}

async function withoutScript(page) {
    await page.setJavaScriptEnabled(false);
    try {
        await page.goto(pageUrl);
        const seen = await page.evaluate(() => ({
            said: Array.from(document.querySelectorAll("noscript *"))
                .filter(e => e.getClientRects().length > 0).map(e => e.textContent).join(" "),
            enabled: ["line", "send", "end", "again"]
            .filter(id => document.getElementById(id) && !document.getElementById(id).disabled),
        }));
        check("chromium", "without JavaScript, a sentence says it is needed, and no control is enabled",
            /JavaScript/.test(seen.said) && /WebAssembly/.test(seen.said) && seen.enabled.length === 0,
            JSON.stringify(seen));
    } finally {
        await page.setJavaScriptEnabled(true);
    }
}

async function withPuppeteer(engine) {
    const profile = mkdtempSync(join(scratch, engine + "-"));
    const options = { headless: true, userDataDir: profile, env: browserEnv };
    if (engine === "chromium") {
        options.executablePath = CHROMIUM.find(p => spawnSync("test", ["-x", p]).status === 0);
        options.args = ["--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run"];
        if (process.getuid && process.getuid() === 0) options.args.push("--no-sandbox");
    } else {
        options.browser = "firefox";
        options.executablePath = FIREFOX;
        options.extraPrefsFirefox = { "network.captive-portal-service.enabled": false,
            "network.connectivity-service.enabled": false, "app.update.enabled": false };
    }
    const browser = await puppeteer.launch(options);
    const logged = [];
    try {
        const version = await browser.version();
        const page = await browser.newPage();
        const p = puppeteerPage(engine, page, clipboardUrl);
        await p.size(PHONE, true);
        const requests = [];
        // The page's empty icon is a data: URL, which keeps a browser from
        // asking a host for /favicon.ico; anything else would go out. The
        // page to copy from is the test's.
        page.on("request", r => {
            if (![pageUrl, clipboardUrl].includes(r.url()) && !r.url().startsWith("data:")) {
                requests.push(r.url());
            }
        });
        page.on("console", m => { if (m.type() === "error") logged.push(m.text()); });
        page.on("pageerror", e => logged.push(String(e)));
        // A load that the page's policy blocks makes no request, so the
        // policy's own reports are watched too, from before the page starts.
        await page.evaluateOnNewDocument(() => {
            window.blocked = [];
            window.watched = true;
            document.addEventListener("securitypolicyviolation",
                e => window.blocked.push(e.violatedDirective + " " + e.blockedURI));
        });
        await typeSessions(engine, p, logged);
        await startAgainMidWeek(engine, p);
        await composing(engine, p);
        await open(p, pageUrl);
        await typeWorked(p);
        const width = await pageChecks(engine, p);
        if (engine === "chromium") await chromiumChecks(page, p);
        check(engine, "no request left the page", requests.length === 0, requests.join(" "));
        const blocked = await page.evaluate(() => window.blocked);
        check(engine, "nothing blocked by the page's policy", blocked.length === 0, blocked.join("\n"));
        if (engine === "chromium" && screenshot) {
            await page.screenshot({ path: screenshot });
        }
        const { identifier } = await page.evaluateOnNewDocument(() => { delete globalThis.WebAssembly; });
        await cannotRun(engine, p, "without WebAssembly", pageUrl, CANNOT.none);
        await page.removeScriptToEvaluateOnNewDocument(identifier);
        await cannotRun(engine, p, "a module that does not compile", brokenUrl, CANNOT.broken);
        await cannotRun(engine, p, "a module that cannot be instantiated", unlinkedUrl, CANNOT.unlinked);
        if (engine === "chromium") await withoutScript(page);
        await scrolling(engine, p, DESKTOP, false, 40);
        await scrolling(engine, p, PHONE_KEYBOARD, true, 12);
        requests.length = 0;
        await fromHost(engine, p);
        check(engine, "no request left the page from the host",
            requests.every(r => r === hostedUrl), requests.join(" "));
        // A frame wholly in the window, as WebKit types into no other.
        await p.size(PHONE, true);
        await page.goto(embedUrl);
        const frame = page.frames().find(f => f.parentFrame());
        const inFrame = puppeteerPage(engine, page, clipboardUrl, frame);
        await waitFor(inFrame, idle, "the embedded page's first prompt");
        await embedded(engine, inFrame);
        return `${version}, ${width} px wide`;
    } finally {
        if (failures.some(f => f.startsWith(engine + ":")) && logged.length) {
            console.log(`${engine}: the page's console said:\n  ${logged.join("\n  ")}`);
        }
        await browser.close();
    }
}

async function withWebKit() {
    const port = await portprober.findFreePort("127.0.0.1");
    const service = new remote.DriverService(WEBKIT_DRIVER, {
        port, args: [`--port=${port}`], env: browserEnv, loopback: true });
    const url = await service.start(STEP_TIMEOUT);
    let driver;
    try {
        driver = await new Builder().usingServer(url).withCapabilities({
            browserName: "MiniBrowser",
            "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] },
        }).build();
        const capabilities = await driver.getCapabilities();
        const p = seleniumPage(driver, clipboardUrl);
        await driver.get("about:blank");
        await p.size(PHONE);
        await typeSessions("webkit", p, []);
        await startAgainMidWeek("webkit", p);
        await composing("webkit", p);
        await open(p, pageUrl);
        await typeWorked(p);
        const width = await pageChecks("webkit", p);
        await cannotRun("webkit", p, "a module that does not compile", brokenUrl, CANNOT.broken);
        await cannotRun("webkit", p, "a module that cannot be instantiated", unlinkedUrl, CANNOT.unlinked);
        await scrolling("webkit", p, DESKTOP, false, 40);
        await scrolling("webkit", p, PHONE_KEYBOARD, true, 12);
        await fromHost("webkit", p);
        await p.size(PHONE);
        await driver.get(embedUrl);
        await driver.switchTo().frame(0);
        await waitFor(p, idle, "the embedded page's first prompt");
        await embedded("webkit", p);
        await driver.switchTo().defaultContent();
        return `${capabilities.get("browserName")} ${capabilities.get("browserVersion")}, ${width} px wide`;
    } finally {
        if (driver) await driver.quit();
        await service.kill();
    }
}

check("page", "one file under 1 MB", statSync(args[0]).size < 1 << 20, `${statSync(args[0]).size} bytes`);
check("page", "no placeholder of the template left", !/@[A-Z_]+@/.test(pageText),
    (pageText.match(/@[A-Z_]+@/g) || []).join(" "));
if (leftOut.length) console.log("not typed: " + leftOut.join(", "));
const versions = {};
for (const engine of engines) {
    try {
        versions[engine] = engine === "webkit" ? await withWebKit() : await withPuppeteer(engine);
        console.log(`${engine}: ${versions[engine]}: ${sessions.length} sessions typed`);
    } catch (error) {
        check(engine, "the run, at " + doing, false, error.stack || String(error));
    }
}
host.close();
for (const failure of failures) console.log("failed: " + failure.split("\n")[0]);
console.log(`page: ${passed} passed, ${failures.length} failed`);
process.exitCode = failures.length ? 1 : 0;
