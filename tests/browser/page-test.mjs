// page-test - the page in Chromium, Firefox and WebKit, opened from disk,
// typed at as a person would: each screen must be what a terminal shows for
// the native program given the same lines.
//
// Usage: node tests/browser/page-test.mjs PAGE PROGRAM [--engines LIST] [--screenshot PNG]
//
// PAGE is the built sales-total-VERSION.html; PROGRAM a native build that
// links libc++, as the module does. LIST is some of chromium,firefox,webkit
// (all by default). WebKit runs as WebKitGTK's MiniBrowser, which needs a
// display: run the whole test under xvfb-run.

import { spawnSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, statSync } from "node:fs";
import { createServer } from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";
import { Builder, By, Key } from "selenium-webdriver";
import remote from "selenium-webdriver/remote/index.js";
import portprober from "selenium-webdriver/net/portprober.js";

const here = dirname(fileURLToPath(import.meta.url));
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const CHROMIUM = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"];
const FIREFOX = "/usr/bin/firefox-esr";
const WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const PHONE = { width: 360, height: 740 };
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
    console.error("usage: node page-test.mjs PAGE PROGRAM [--engines LIST] [--screenshot PNG]");
    process.exit(2);
}
const pageUrl = pathToFileURL(resolve(args[0])).href;
const pageBytes = readFileSync(args[0]);

// Any static host: here one on the loopback address that serves the page
// and answers everything else 404, so that a request the page made would
// show up as well as fail.
const served = [];
const host = createServer((request, response) => {
    served.push(request.url);
    if (request.url === "/" + basename(args[0])) {
        response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
        response.end(pageBytes);
    } else {
        response.writeHead(404);
        response.end();
    }
});
await new Promise(ready => host.listen(0, "127.0.0.1", ready));
const hostedUrl = `http://127.0.0.1:${host.address().port}/${basename(args[0])}`;

const made = spawnSync("python3", [join(here, "sessions.py"), args[1]], { encoding: "utf8" });
if (made.status !== 0) {
    console.error("page-test: sessions.py failed:\n" + made.stderr);
    process.exit(1);
}
const { sessions, left_out: leftOut } = JSON.parse(made.stdout);
if (sessions.length === 0) {
    console.error("page-test: no session to type");
    process.exit(1);
}

// Every browser's profile, temporary files, caches and crash reports go in
// one folder of ours, removed however the test ends; the user's own home
// is left as it was.
const scratch = mkdtempSync(join(tmpdir(), "sales-total-page-"));
const removeScratch = () => rmSync(scratch, { recursive: true, force: true });
process.on("exit", removeScratch);
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(signal, () => process.exit(128 + 2));
}
const browserEnv = { ...process.env, TMPDIR: scratch, HOME: scratch,
    XDG_CACHE_HOME: join(scratch, "cache"), XDG_CONFIG_HOME: join(scratch, "config"),
    XDG_DATA_HOME: join(scratch, "data") };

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

// What each engine's driver must do, the same for all.
function puppeteerPage(page) {
    return {
        eval: (fn, ...a) => typeof fn === "string" ? page.evaluate(`(${fn})()`) : page.evaluate(fn, ...a),
        async type(text, key) {
            await page.focus("#line");
            if (text) await page.keyboard.type(text);
            if (key === "Enter") {
                await page.keyboard.press("Enter");
            } else {
                await page.keyboard.down("Control");
                await page.keyboard.press("KeyD");
                await page.keyboard.up("Control");
            }
        },
        click: selector => page.click(selector),
    };
}

function seleniumPage(driver) {
    return {
        eval: (fn, ...a) => driver.executeScript(`return (${fn}).apply(null, arguments)`, ...a),
        async type(text, key) {
            const field = await driver.findElement(By.id("line"));
            if (key === "Enter") {
                await field.sendKeys(text, Key.ENTER);
            } else {
                if (text) await field.sendKeys(text);
                await driver.actions().keyDown(Key.CONTROL).sendKeys("d").keyUp(Key.CONTROL).perform();
            }
        },
        click: async selector => (await driver.findElement(By.css(selector))).click(),
    };
}

async function waitFor(page, fn, what) {
    const deadline = Date.now() + STEP_TIMEOUT;
    for (;;) {
        if (await page.eval(fn)) return;
        if (Date.now() > deadline) throw new Error("timed out waiting for " + what);
        await new Promise(r => setTimeout(r, 20));
    }
}

const idle = () => {
    const log = document.querySelector("[role=log]");
    return log.getAttribute("aria-busy") === "false" && document.getElementById("line").value === "";
};

const state = () => {
    const log = document.querySelector("[role=log]");
    const statusLine = document.getElementById("status");
    return {
        screen: log.textContent,
        elements: log.querySelectorAll("*:not(span.stderr)").length,
        status: statusLine.textContent,
        statusInLog: log.contains(statusLine),
        again: !document.getElementById("again").hidden,
    };
};

async function typeSessions(engine, page) {
    await waitFor(page, () => document.querySelector("[role=log]").textContent.length > 0,
        "the first prompt");
    const first = await page.eval(state);
    check(engine, "the first prompt on opening", first.screen === "Enter the sales for day 0: ",
        JSON.stringify(first.screen));
    // The End of input button does what Ctrl-D on an empty line does; every
    // other session ends with it instead.
    for (const [index, session] of sessions.entries()) {
        for (const { text, key } of session.steps) {
            if (key === "Ctrl-D" && text === "" && index % 2 === 1) {
                await page.click("#end");
            } else {
                await page.type(text, key);
            }
            await waitFor(page, idle, `${session.name}: the answer to ${JSON.stringify(text)}`);
        }
        await waitFor(page, () => !document.getElementById("again").hidden, `${session.name}: the end`);
        const seen = await page.eval(state);
        check(engine, session.name, seen.screen === session.screen,
            `screen ${JSON.stringify(seen.screen)}\n  want ${JSON.stringify(session.screen)}`);
        check(engine, session.name + ": no markup on the screen", seen.elements === 0,
            `${seen.elements} elements`);
        const said = `exit status ${session.status}.`;
        check(engine, session.name + ": the exit status shown beside the screen",
            seen.status.endsWith(said) && !seen.statusInLog, JSON.stringify(seen.status));
        await page.click("#again");
        await waitFor(page, () => document.querySelector("[role=log]").textContent ===
            "Enter the sales for day 0: ", `${session.name}: the start again`);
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

// The same page from a web host: the worked session, and nothing asked of
// the host but the page.
async function fromHost(engine, page, open) {
    served.length = 0;
    await open(hostedUrl);
    await waitFor(page, () => document.querySelector("[role=log]").textContent.length > 0,
        "the first prompt from the host");
    await typeWorked(page);
    const seen = await page.eval(state);
    check(engine, "the worked session from a web host", seen.screen === sessions[0].screen,
        JSON.stringify(seen.screen));
    check(engine, "the host was asked for the page alone",
        served.length === 1 && served[0] === "/" + basename(args[0]), served.join(" "));
}

async function pageChecks(engine, page) {
    const layout = await page.eval(() => ({
        scroll: document.documentElement.scrollWidth,
        width: document.documentElement.clientWidth,
        label: Array.from(document.getElementById("line").labels || [], l => l.textContent.trim()),
        resources: performance.getEntriesByType("resource").map(e => e.name),
        policy: (document.querySelector("meta[http-equiv=Content-Security-Policy]") || {}).content,
    }));
    // Each source the policy names is one that no request can come from.
    const sources = (layout.policy || "").split(";").flatMap(d => d.trim().split(/\s+/).slice(1));
    check(engine, "the page's policy allows no request",
        /^default-src 'none';/.test(layout.policy) && sources.every(source =>
            /^('none'|'wasm-unsafe-eval'|'sha256-[A-Za-z0-9+/]+=*'|data:)$/.test(source)),
        layout.policy);
    check(engine, `fits ${layout.width} px without sideways scrolling`,
        layout.scroll <= layout.width, `scrollWidth ${layout.scroll}`);
    check(engine, "the field has one label", layout.label.length === 1 && layout.label[0] !== "",
        JSON.stringify(layout.label));
    check(engine, "the page fetched nothing", layout.resources.length === 0,
        layout.resources.join(" "));
    const found = await page.eval(`async () => { ${axeSource}
        const r = await axe.run(document);
        return r.violations.filter(v => v.impact === "serious" || v.impact === "critical")
            .map(v => v.id + ": " + v.help); }`);
    check(engine, "axe-core finds no serious or critical violation", found.length === 0,
        found.join("\n"));
    return layout.width;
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
    try {
        const version = await browser.version();
        const page = await browser.newPage();
        await page.setViewport({ ...PHONE, deviceScaleFactor: 2 });
        const requests = [];
        // The page's empty icon is a data: URL, which keeps a browser from
        // asking a host for /favicon.ico; anything else would go out.
        page.on("request", r => {
            if (r.url() !== pageUrl && !r.url().startsWith("data:")) requests.push(r.url());
        });
        // A load that the page's policy blocks makes no request, so the
        // policy's own reports are watched too, from before the page starts.
        await page.evaluateOnNewDocument(() => {
            window.blocked = [];
            document.addEventListener("securitypolicyviolation",
                e => window.blocked.push(e.violatedDirective + " " + e.blockedURI));
        });
        await page.goto(pageUrl);
        const p = puppeteerPage(page);
        await typeSessions(engine, p);
        await typeWorked(p);
        const width = await pageChecks(engine, p);
        check(engine, "no request left the page", requests.length === 0, requests.join(" "));
        const blocked = await page.evaluate(() => window.blocked);
        check(engine, "nothing blocked by the page's policy", blocked.length === 0, blocked.join("\n"));
        if (engine === "chromium" && screenshot) {
            await page.screenshot({ path: screenshot });
        }
        await fromHost(engine, p, url => page.goto(url));
        check(engine, "no request left the page from the host",
            requests.every(r => r === hostedUrl), requests.join(" "));
        return `${version}, ${width} px wide`;
    } finally {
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
        await driver.manage().window().setRect({ x: 0, y: 0, ...PHONE });
        await driver.get(pageUrl);
        const p = seleniumPage(driver);
        await typeSessions("webkit", p);
        await typeWorked(p);
        const width = await pageChecks("webkit", p);
        await fromHost("webkit", p, url => driver.get(url));
        return `${capabilities.get("browserName")} ${capabilities.get("browserVersion")}, ${width} px wide`;
    } finally {
        if (driver) await driver.quit();
        await service.kill();
    }
}

check("page", "one file under 1 MB", statSync(args[0]).size < 1 << 20, `${statSync(args[0]).size} bytes`);
if (leftOut.length) console.log("not typed: " + leftOut.join(", "));
const versions = {};
for (const engine of engines) {
    try {
        versions[engine] = engine === "webkit" ? await withWebKit() : await withPuppeteer(engine);
        console.log(`${engine}: ${versions[engine]}: ${sessions.length} sessions typed`);
    } catch (error) {
        check(engine, "the run", false, error.stack || String(error));
    }
}
host.close();
for (const failure of failures) console.log("failed: " + failure.split("\n")[0]);
console.log(`page: ${passed} passed, ${failures.length} failed`);
process.exitCode = failures.length ? 1 : 0;
