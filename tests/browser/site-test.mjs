// site-test - the site, served by real web servers at a sub-path, in
// Chromium, Firefox and WebKit: installable, every session typed again once
// the server is stopped, a newer release that arrives without swapping a
// session under the user, and an update that fails half way leaving the
// working release in place.
//
// Usage: node tests/browser/site-test.mjs SITE MODULE PROGRAM [--engines LIST] [--screenshot PNG]
//
// SITE is the built sales-total-VERSION-site folder, MODULE the module it
// holds (a second release is made of it with another version, by
// web/make-site.py and rsvg-convert), PROGRAM a native build that links
// libc++, as the module does. LIST is some of chromium,firefox,webkit (all
// by default). Debian's nginx serves the folder, as an unprivileged process
// on a free loopback port with a configuration of this test's own, and so
// does Python's http.server, which sets no header of its own. WebKit runs
// as WebKitGTK's MiniBrowser, which needs a display: run under xvfb-run.

import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, chownSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync,
    rmSync, writeFileSync } from "node:fs";
import { connect } from "node:net";
import { createRequire } from "node:module";
import { constants, tmpdir } from "node:os";
import { basename, dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import puppeteer from "puppeteer-core";
import { Builder } from "selenium-webdriver";
import remote from "selenium-webdriver/remote/index.js";
import portprober from "selenium-webdriver/net/portprober.js";
import { clipboardPage, leftInField, pasteEvent, puppeteerPage, seleniumPage } from "./typing.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, "../..");
const axeSource = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const CHROMIUM = ["/usr/lib/chromium/chromium", "/usr/bin/chromium"];
const FIREFOX = "/usr/bin/firefox-esr";
const WEBKIT_DRIVER = "/usr/bin/WebKitWebDriver";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const NGINX = "/usr/sbin/nginx";
const PHONE = { width: 360, height: 740 };
// A busy machine's browser may take seconds to start, answer or install.
const STEP_TIMEOUT = 20000;
const READY = "Ready to work offline.";
const NEWER = "A newer version is ready";
// The page's own word for the program's end.
const FINISHED = "Finished.";
// The user nginx and http.server run as when the test runs as root.
const NOBODY = 65534;

const args = process.argv.slice(2);
const option = (name, fallback) => {
    const at = args.indexOf(name);
    if (at < 0) return fallback;
    const [value] = args.splice(at, 2).slice(1);
    return value;
};
const engines = option("--engines", "chromium,firefox,webkit").split(",");
const screenshot = option("--screenshot", "");
if (args.length !== 3) {
    console.error("usage: node site-test.mjs SITE MODULE PROGRAM [--engines LIST] [--screenshot PNG]");
    process.exit(2);
}
const [siteA, module, program] = args.map(a => resolve(a));
const versionA = /<title>sales-total (\S+)<\/title>/.exec(readFileSync(join(siteA, "index.html"), "utf8"))[1];
const versionB = versionA.replace(/\d+$/, n => String(Number(n) + 1));

const made = spawnSync("python3", [join(here, "sessions.py"), program], { encoding: "utf8" });
if (made.status !== 0) {
    console.error("site-test: sessions.py failed:\n" + made.stderr);
    process.exit(1);
}
const { sessions } = JSON.parse(made.stdout);

// Every browser's profile, the servers' folders and the second release go
// in one folder of ours, removed however the test ends, with the servers,
// which also die with this process when it is killed (setpriv --pdeathsig).
const scratch = mkdtempSync(join(tmpdir(), "sales-total-site-"));
const servers = new Set();
process.on("exit", () => {
    for (const server of servers) server.kill("SIGKILL");
    rmSync(scratch, { recursive: true, force: true });
});
// Ended by a signal, as a shell reports it: 128 and the signal's number.
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(signal, () => process.exit(128 + constants.signals[signal]));
}
const asRoot = process.getuid && process.getuid() === 0;
// The servers run as nobody, who must be able to reach what they serve.
if (asRoot) {
    chmodSync(scratch, 0o711);
    const reach = spawnSync("setpriv", [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups",
        "test", "-x", scratch]);
    if (reach.status !== 0) {
        console.error(`site-test: as root, the servers run as nobody, who cannot reach ${scratch}:` +
            " give a TMPDIR whose folders others may pass through");
        process.exit(1);
    }
}
const browserEnv = { ...process.env, TMPDIR: scratch, HOME: scratch,
    XDG_CACHE_HOME: join(scratch, "cache"), XDG_CONFIG_HOME: join(scratch, "config"),
    XDG_DATA_HOME: join(scratch, "data") };
const clipboardUrl = clipboardPage(scratch);

// The second release: the same program under another version, so that every
// file that names the version, and the worker, differ.
const siteB = join(scratch, `sales-total-${versionB}-site`);
// The program's words before its first read are release A's, as its page
// holds them, for the same program.
const firstA = /<pre id="screen"[^>]* data-first="([^"]*)"/.exec(readFileSync(join(siteA, "index.html"), "utf8"));
if (!firstA) {
    console.error("site-test: release A's page has no data-first in its screen");
    process.exit(1);
}
const first = join(scratch, "first-output.txt");
writeFileSync(first, firstA[1].replace(/&(lt|gt|quot|#x27|amp);/g,
    (_, name) => ({ lt: "<", gt: ">", quot: '"', "#x27": "'", amp: "&" })[name]));
const makeB = spawnSync("python3", [join(root, "web/make-site.py"), join(root, "web/page.html"),
    join(root, "web/site"), module, first, versionB, "rsvg-convert", siteB], { encoding: "utf8" });
if (makeB.status !== 0) {
    console.error("site-test: make-site.py failed:\n" + makeB.stderr);
    process.exit(1);
}
// Release B again, with a worker that does not take over by itself, as
// one a browser left waiting: the page that finds it must tell it to.
const siteBWaiting = join(scratch, `sales-total-${versionB}-waiting-site`);
cpSync(siteB, siteBWaiting, { recursive: true });
const waitingWorker = readFileSync(join(siteB, "worker.js"), "utf8")
    .replace("    await self.skipWaiting();\n})()));", "})()));");
if (waitingWorker === readFileSync(join(siteB, "worker.js"), "utf8")) {
    console.error("site-test: worker.js no longer takes over at its install as this test knows it");
    process.exit(1);
}
writeFileSync(join(siteBWaiting, "worker.js"), waitingWorker);
const filesOf = dir => readdirSync(dir).sort();
const sumOf = data => "sha256-" + createHash("sha256").update(data).digest("base64");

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

// Folders that servers serve, as the servers' user can read them.
function serveable(dir) {
    mkdirSync(dir, { recursive: true });
    if (asRoot) chownSync(dir, NOBODY, NOBODY);
    return dir;
}
// Puts a release in the folder DIR as a person copies one over another,
// file by file, leaving out the files named in LEAVE.
function putUp(site, dir, leave = []) {
    mkdirSync(dir, { recursive: true });
    for (const name of filesOf(site)) {
        if (!leave.includes(name)) cpSync(join(site, name), join(dir, name));
    }
    if (asRoot) spawnSync("chown", ["-R", `${NOBODY}:${NOBODY}`, dir]);
}

const listening = port => new Promise(done => {
    const socket = connect(port, "127.0.0.1", () => { socket.destroy(); done(true); });
    socket.on("error", () => done(false));
});

// Starts COMMAND (a function of the port) as an unprivileged process that
// dies with this one, on a free loopback port, and returns once it answers.
async function startServer(name, command, port = 0) {
    let said = "";
    for (let tries = 5; tries > 0; tries--) {
        const chosen = port || await portprober.findFreePort("127.0.0.1");
        const user = asRoot ? [`--reuid=${NOBODY}`, `--regid=${NOBODY}`, "--clear-groups"] : [];
        const child = spawn("setpriv", [...user, "--pdeathsig", "KILL", "--", ...command(chosen)],
            { stdio: ["ignore", "ignore", "pipe"] });
        said = "";
        child.stderr.on("data", d => { said += d; });
        let gone = false;
        child.on("exit", () => { gone = true; servers.delete(child); });
        servers.add(child);
        const deadline = Date.now() + STEP_TIMEOUT;
        while (!gone && Date.now() < deadline && !await listening(chosen)) {
            await new Promise(r => setTimeout(r, 50));
        }
        if (!gone && await listening(chosen)) {
            return { port: chosen, stop: () => new Promise(done => {
                if (gone) return done();
                child.on("exit", done);
                child.kill("SIGTERM");
            }) };
        }
        child.kill("SIGKILL");
        // Another process may have taken the port meanwhile: another one,
        // unless the same one is needed again.
        if (port) throw new Error(`${name} could not listen on ${port}: ${said}`);
    }
    throw new Error(`${name} did not start: ${said}`);
}

// nginx with a configuration of its own, in the folder DIR: the folder www
// served at the root, where /pages/ answers a missing file with an HTML
// page of the host's (status 200), as some hosts do.
function nginxCommand(dir) {
    writeFileSync(join(dir, "nginx.conf"), `daemon off;
master_process off;
worker_processes 1;
pid ${dir}/run/nginx.pid;
error_log ${dir}/run/error.log;
events { worker_connections 64; }
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log ${dir}/run/access.log;
    client_body_temp_path ${dir}/run/body;
    proxy_temp_path ${dir}/run/proxy;
    fastcgi_temp_path ${dir}/run/fastcgi;
    uwsgi_temp_path ${dir}/run/uwsgi;
    scgi_temp_path ${dir}/run/scgi;
    server {
        listen 127.0.0.1:@PORT@;
        root ${dir}/www;
        location /pages/ { error_page 404 =200 /not-found.html; }
        location /cached/ { add_header Cache-Control "max-age=31536000"; }
    }
}
`);
    serveable(join(dir, "run"));
    writeFileSync(join(dir, "www/not-found.html"),
        "<!DOCTYPE html><title>Not found</title><p>This page is not here.</p>\n");
    return port => {
        const conf = join(dir, `nginx-${port}.conf`);
        writeFileSync(conf, readFileSync(join(dir, "nginx.conf"), "utf8").replace("@PORT@", port));
        return [NGINX, "-p", dir, "-c", conf, "-e", `${dir}/run/error.log`];
    };
}

// What each engine's driver must do, the same for all: the page test's
// own, and a tab's own reload and bringing to the front.
function puppeteerTab(engine, page) {
    const tab = { ...puppeteerPage(engine, page, clipboardUrl), reload: () => page.reload(),
        front: () => page.bringToFront() };
    // Puppeteer's goto waits, with no time limit, for Chromium to report the
    // response of the navigation, which it does not always do for one that
    // the worker answers after a redirect (the folder's address without its
    // slash): the tab waits for the new document's load instead.
    if (engine === "chromium") {
        tab.open = async url => {
            const client = await page.createCDPSession();
            let timer;
            try {
                await client.send("Page.enable");
                const loaded = new Promise(done => client.once("Page.loadEventFired", done));
                const { errorText } = await client.send("Page.navigate", { url });
                if (errorText) throw new Error(`${errorText} at ${url}`);
                await Promise.race([loaded, new Promise((_, fail) => {
                    timer = setTimeout(() => fail(new Error(`${url} did not load`)), STEP_TIMEOUT);
                })]);
            } finally {
                clearTimeout(timer);
                await client.detach().catch(() => {});
            }
        };
    }
    return tab;
}

// Each step first in the tab's own window, which WebDriver does not keep
// apart.
function seleniumTab(driver, handle) {
    const here = () => driver.switchTo().window(handle);
    const inTab = Object.entries({ ...seleniumPage(driver, clipboardUrl),
        reload: () => driver.navigate().refresh() })
        .map(([name, fn]) => [name, async (...a) => { await here(); return fn(...a); }]);
    return { ...Object.fromEntries(inTab), front: here };
}

async function waitFor(page, fn, what, timeout = STEP_TIMEOUT) {
    const deadline = Date.now() + timeout;
    for (;;) {
        try {
            if (await page.eval(fn)) return;
        } catch (error) {
            // A page in the middle of loading has no document to ask yet.
            if (!/context|navigat|detached|document|JavaScript|stale/i.test(String(error))) throw error;
        }
        if (Date.now() > deadline) {
            const seen = await page.eval(`async () => {
                const r = navigator.serviceWorker && await navigator.serviceWorker.getRegistration();
                return JSON.stringify({ url: location.href, title: document.title,
                    status: (document.getElementById("status") || document.body).textContent.slice(0, 200),
                    active: r && r.active && r.active.state,
                    installing: r && !!r.installing, waiting: r && !!r.waiting }); }`).catch(String);
            throw new Error(`timed out waiting for ${what}: ${seen}`);
        }
        await new Promise(r => setTimeout(r, 50));
    }
}

const idle = () => {
    const log = document.querySelector("[role=log]");
    return log.getAttribute("aria-busy") === "false" && document.getElementById("line").value === "";
};
const screen = () => document.querySelector("[role=log]").textContent;
const prompted = () => document.querySelector("[role=log]") !== null &&
    document.querySelector("[role=log]").textContent.length > 0;
const version = () => document.querySelector("h1").textContent;
const statusWords = () => document.getElementById("status").textContent;

// Types the steps as page-test types them; a paste goes through the
// clipboard if COPIED, else as the paste event alone.
async function typeSteps(page, steps, what, copied = false) {
    let field = "";
    for (const step of steps) {
        if (step.key === "paste" && !copied) {
            await pasteEvent(page, step.text, step.pasted);
        } else {
            await page.type(step.text, step.key);
        }
        field = leftInField(field, step);
        await waitFor(page, `() => document.querySelector("[role=log]").getAttribute("aria-busy") ===
            "false" && document.getElementById("line").value === ${JSON.stringify(field)}`,
        `${what}: the answer to ${JSON.stringify(step.text)} then ${step.key}`);
    }
}

const ended = () => document.querySelector("[role=log]").getAttribute("aria-busy") === "false" &&
    document.getElementById("line").disabled;

// Every session, as page-test types them at the one-file page, at URL: a
// paste is copied first, as the copy needs a page of its own, and Enter and
// Space are pressed after the end, as if the user had not looked.
async function typeSessions(engine, page, url, where) {
    for (const session of sessions) {
        try {
            const paste = session.steps.find(s => s.key === "paste");
            const copied = paste ? await page.copy(paste.pasted) : false;
            if (paste) await page.open(url);
            await waitFor(page, prompted, `${session.name}: the first prompt ${where}`);
            await typeSteps(page, session.steps, session.name, copied);
            await waitFor(page, ended, `${session.name}: the end`);
            await page.press("Enter");
            await page.press(" ");
            const seen = await page.eval(screen);
            check(engine, `${where}: ${session.name}`, seen === session.screen,
                `screen ${JSON.stringify(seen)}\n  want ${JSON.stringify(session.screen)}`);
            await page.click("#again");
            await waitFor(page, () => document.querySelector("[role=log]").textContent ===
                "Enter the sales for day 0: ", `${session.name}: the start again`);
        } catch (error) {
            check(engine, `${where}: ${session.name}`, false, String(error.message));
            await page.open(url);
        }
    }
}

async function typeWorked(engine, page, where) {
    await waitFor(page, prompted, "the first prompt " + where);
    await typeSteps(page, sessions[0].steps, "the worked session");
    const seen = await page.eval(screen);
    check(engine, `${where}: the worked session`, seen === sessions[0].screen, JSON.stringify(seen));
}

// Start again after a finished session, which leaves no word of the site's,
// and again in the middle of a week with an amount typed and not sent: the
// week after it totals as at a terminal, in nothing of the old run's.
async function startAgainMidWeek(engine, page, where) {
    const started = () => document.querySelector("[role=log]").textContent === "Enter the sales for day 0: ";
    await page.click("#again");
    await waitFor(page, started, `${where}: the start again`);
    check(engine, `${where}: after Start again, no word left in the status`,
        await page.eval(statusWords) === "", JSON.stringify(await page.eval(statusWords)));
    await typeSteps(page, [{ text: "5", key: "Enter" }], `${where}, mid-week`);
    await page.type("6", "");
    await page.click("#again");
    await waitFor(page, started, `${where}: the start again mid-week`);
    const field = await page.eval(() => document.getElementById("line").value);
    check(engine, `${where}: Start again mid-week empties the field`, field === "", JSON.stringify(field));
    await typeSteps(page, sessions[0].steps, `${where}: the week after Start again`);
    const seen = await page.eval(screen);
    check(engine, `${where}: the week after Start again mid-week`, seen === sessions[0].screen,
        JSON.stringify(seen));
}

// The registration of the tab's folder once no worker is installing or
// waiting, each worker having taken over or failed.
const settled = () => navigator.serviceWorker.getRegistration().then(r => !!r && !r.installing &&
    !r.waiting && !!r.active && r.active.state === "activated");

// The sums of what the origin's caches hold for each of the site's files
// but the worker itself, which the browser keeps apart.
function cachedSums(page, url, names) {
    return page.eval(`async () => {
        const sums = {};
        for (const name of ${JSON.stringify(names)}) {
            const hit = await caches.match(new URL(name, ${JSON.stringify(url)}).href);
            if (!hit) { sums[name] = "missing"; continue; }
            const digest = await crypto.subtle.digest("SHA-256", await hit.arrayBuffer());
            sums[name] = "sha256-" + btoa(String.fromCharCode(...new Uint8Array(digest)));
        }
        return sums; }`);
}

async function everyFileKept(engine, page, url, site, where) {
    const names = filesOf(site).filter(n => n !== "worker.js");
    const kept = await cachedSums(page, url, names);
    const wrong = names.filter(n => kept[n] !== sumOf(readFileSync(join(site, n))));
    check(engine, `${where}: every file of the release kept, as it is`, wrong.length === 0,
        wrong.map(n => `${n}: ${kept[n]}`).join(", "));
}

// Offline, each file as the worker answers it: its bytes, and the type of
// its kind, whatever the host sent (nginx's own types in Debian know no
// .webmanifest). Asked from the icon shown alone, a document of the folder
// that the page's policy does not hold back from asking.
async function answeredOffline(engine, page, url) {
    const names = ["", ...filesOf(siteA).filter(n => n !== "worker.js")];
    await page.open(url + "icon-192.png");
    const answers = await page.eval(`async () => {
        const answers = {};
        for (const name of ${JSON.stringify(names)}) {
            const reply = await fetch(new URL(name, ${JSON.stringify(url)}).href).catch(e => null);
            if (!reply) { answers[name] = "no answer"; continue; }
            const digest = await crypto.subtle.digest("SHA-256", await reply.arrayBuffer());
            answers[name] = reply.headers.get("Content-Type") + " " +
                "sha256-" + btoa(String.fromCharCode(...new Uint8Array(digest)));
        }
        return answers; }`);
    const type = name => ({ "": "text/html; charset=utf-8", ".html": "text/html; charset=utf-8",
        ".webmanifest": "application/manifest+json", ".png": "image/png" })[/(\.[a-z]+)?$/.exec(name)[0]];
    const wrong = names.filter(n => answers[n] !==
        `${type(n)} ${sumOf(readFileSync(join(siteA, n || "index.html")))}`);
    check(engine, "offline: every file answered by the worker as it is, with its type", wrong.length === 0,
        wrong.map(n => `${n || "the folder"}: ${answers[n]}`).join(", "));
    await page.open(url);
}

const cacheNames = page => page.eval("async () => (await caches.keys()).sort()");

// The page's policy allows the site's own host for its worker, manifest
// and icons, and no other source.
async function siteChecks(engine, page) {
    const seen = await page.eval(() => ({
        policy: (document.querySelector("meta[http-equiv=Content-Security-Policy]") || {}).content,
        resources: performance.getEntriesByType("resource").map(e => e.name),
        origin: location.origin,
        scroll: document.documentElement.scrollWidth,
        width: document.documentElement.clientWidth,
    }));
    const directives = (seen.policy || "").split(";").map(d => d.trim().split(/\s+/));
    const own = ["img-src", "manifest-src", "worker-src"];
    check(engine, "the policy allows only the site's own worker, manifest and icons",
        directives[0].join(" ") === "default-src 'none'" && directives.every(([name, ...sources]) =>
            sources.every(s => /^('none'|'wasm-unsafe-eval'|'sha256-[A-Za-z0-9+/]+=*'|data:)$/.test(s) ||
                (s === "'self'" && own.includes(name)))), seen.policy);
    check(engine, "the page asked nothing of another origin",
        seen.resources.every(r => r.startsWith(seen.origin + "/")), seen.resources.join(" "));
    check(engine, `fits ${seen.width} px without sideways scrolling`, seen.scroll <= seen.width,
        `scrollWidth ${seen.scroll}`);
    const found = await page.eval(`async () => { ${axeSource}
        const r = await axe.run(document);
        return r.violations.filter(v => v.impact === "serious" || v.impact === "critical")
            .map(v => v.id + ": " + v.help); }`);
    check(engine, "axe-core finds no serious or critical violation", found.length === 0, found.join("\n"));
}

// Chromium's id of the app in each folder it was asked in.
const appIds = new Map();

// Chromium's own verdict on installing the app, at a phone's size, and the
// theme colours against the page's own background in light and dark.
async function installable(engine, tab, where) {
    const client = await tab.createCDPSession();
    const { installabilityErrors: errors } = await client.send("Page.getInstallabilityErrors");
    check(engine, `${where}: installable (Page.getInstallabilityErrors is empty)`, errors.length === 0,
        JSON.stringify(errors));
    const { errors: manifestErrors, data } = await client.send("Page.getAppManifest");
    check(engine, `${where}: the manifest parses without error`, manifestErrors.length === 0 && data,
        JSON.stringify(manifestErrors));
    const folder = new URL(".", tab.url()).href;
    // The app is the folder: another copy on the same host is another app.
    const { appId } = await client.send("Page.getAppId");
    check(engine, `${where}: the app's id is its folder`, appId === folder, `${appId}, in ${folder}`);
    appIds.set(folder, appId);
    await client.detach();
    const manifest = JSON.parse(data);
    const inside = u => new URL(u, new URL("manifest.webmanifest", folder)).href === folder;
    const icons = manifest.icons.map(i => `${i.src} ${i.sizes} ${i.purpose}`);
    check(engine, `${where}: the manifest's start and scope are the folder, standalone, with its icons`,
        inside(manifest.start_url) && inside(manifest.scope) && manifest.display === "standalone" &&
        manifest.name && manifest.short_name && ["192x192 any", "512x512 any", "512x512 maskable"]
            .every(want => icons.some(i => i.endsWith(want))), JSON.stringify(manifest));
    for (const scheme of ["light", "dark"]) {
        await tab.emulateMediaFeatures([{ name: "prefers-color-scheme", value: scheme }]);
        const colours = await tab.evaluate(() => {
            const probe = document.createElement("div");
            probe.style.backgroundColor = "Canvas";
            document.body.append(probe);
            const canvas = getComputedStyle(probe).backgroundColor;
            probe.style.backgroundColor = Array.from(document.querySelectorAll("meta[name=theme-color]"))
                .find(m => matchMedia(m.media).matches).content;
            const theme = getComputedStyle(probe).backgroundColor;
            probe.remove();
            return { canvas, theme };
        });
        check(engine, `${where}: the theme colour is the page's background in ${scheme}`,
            colours.canvas === colours.theme, JSON.stringify(colours));
        if (scheme === "light") {
            const manifestColours = await tab.evaluate((a, b) => [a, b].map(c => {
                const probe = document.createElement("div");
                probe.style.backgroundColor = c;
                document.body.append(probe);
                const seen = getComputedStyle(probe).backgroundColor;
                probe.remove();
                return seen;
            }), manifest.theme_color, manifest.background_color);
            check(engine, `${where}: the manifest's colours are the page's background`,
                manifestColours.every(c => c === colours.canvas), JSON.stringify(manifestColours));
        }
    }
    await tab.emulateMediaFeatures([]);
}

// A first visit where the origin's storage holds the icons but not the
// page: the install fails at a put, leaves no cache of the folder, half
// written or whole, and says nothing; once there is room, the next visit
// installs it. Chromium alone can set an origin's quota.
async function storageFull(engine, page, tab, url) {
    const client = await page.createCDPSession();
    const origin = new URL(url).origin;
    const versions = new Map();
    client.on("ServiceWorker.workerVersionUpdated", ({ versions: updated }) => {
        for (const v of updated) if (v.scriptURL === url + "worker.js") versions.set(v.versionId, v.status);
    });
    await client.send("ServiceWorker.enable");
    try {
        const { usage } = await client.send("Storage.getUsageAndQuota", { origin });
        const room = filesOf(siteA).filter(n => n.endsWith(".png"))
            .reduce((sum, n) => sum + readFileSync(join(siteA, n)).length, 0) + 40000;
        await client.send("Storage.overrideQuotaForOrigin", { origin, quotaSize: usage + room });
        await tab.open(url);
        await waitFor(tab, prompted, "the first prompt with too little room");
        const deadline = Date.now() + STEP_TIMEOUT;
        while (![...versions.values()].some(s => ["redundant", "activated"].includes(s)) &&
            Date.now() < deadline) await new Promise(r => setTimeout(r, 50));
        check(engine, "too little room: the install failed", [...versions.values()].includes("redundant") &&
            ![...versions.values()].includes("activated"), JSON.stringify([...versions]));
        const left = (await cacheNames(tab)).filter(n => n.startsWith(`sales-total ${url} `));
        check(engine, "too little room: no cache of the folder left", left.length === 0, left.join(", "));
        check(engine, `too little room: not "${READY}"`, !(await tab.eval(statusWords)).includes(READY),
            await tab.eval(statusWords));
        await client.send("Storage.overrideQuotaForOrigin", { origin });
        await tab.reload();
        await waitFor(tab, `() => document.getElementById("status").textContent === ${
            JSON.stringify(READY)}`, "ready once there is room");
        await everyFileKept(engine, tab, url, siteA, "once there is room");
    } finally {
        await client.send("Storage.overrideQuotaForOrigin", { origin }).catch(() => {});
        await client.detach();
    }
}

// make-site.py refuses a page that lacks what the site's script speaks in
// or acts on, and makes no folder of it.
function templateChecks() {
    const template = readFileSync(join(root, "web/page.html"), "utf8");
    for (const [what, id] of [["the status line", "status"], ["Start again", "again"]]) {
        const path = join(scratch, `without-${id}.html`);
        const output = join(scratch, `without-${id}-site`);
        writeFileSync(path, template.replace(` id="${id}"`, ""));
        const run = spawnSync("python3", [join(root, "web/make-site.py"), path, join(root, "web/site"),
            module, first, versionA, "rsvg-convert", output], { encoding: "utf8" });
        check("site", `make-site.py refuses a page without ${what}`,
            template.split(` id="${id}"`).length === 2 && run.status !== 0 &&
            run.stderr.includes(`id="${id}"`) && !existsSync(output), `${run.status}: ${run.stderr}`);
    }
}

// The icons themselves: PNGs of the sizes the manifest and the page name.
function iconChecks() {
    const size = name => readFileSync(join(siteA, name)).readUInt32BE(16);
    const want = { "icon-192.png": 192, "icon-512.png": 512, "icon-maskable-512.png": 512,
        "apple-touch-icon.png": 180 };
    for (const [name, px] of Object.entries(want)) {
        check("site", `${name} is a PNG of ${px} px`, size(name) === px, `${size(name)} px`);
    }
    const index = readFileSync(join(siteA, "index.html"), "utf8");
    check("site", "index.html names the apple-touch-icon and the standalone launch with its title",
        index.includes('<link rel="apple-touch-icon" href="apple-touch-icon.png">') &&
        index.includes('<meta name="apple-mobile-web-app-capable" content="yes">') &&
        /<meta name="apple-mobile-web-app-title" content="[^"]+">/.test(index));
    check("site", "the folder holds the page, manifest, icons and worker, nothing else",
        filesOf(siteA).join(" ") === "apple-touch-icon.png icon-192.png icon-512.png " +
            "icon-maskable-512.png index.html manifest.webmanifest worker.js", filesOf(siteA).join(" "));
}

// One engine's whole run, given how it opens a tab.
async function scenarios(engine, openTab, extra = {}) {
    const dir = mkdtempSync(join(scratch, `${engine}-www-`));
    if (asRoot) chmodSync(dir, 0o755);
    serveable(join(dir, "www"));
    for (const at of ["offline", "update", "missing", "pages", "stale", "waiting", "cached", "full"]) {
        putUp(siteA, join(dir, "www", at, "app"));
    }
    putUp(siteA, join(dir, "plain", "app"));
    const nginxAt = nginxCommand(dir);
    const nginx = await startServer("nginx", nginxAt);
    const plain = await startServer("http.server", port => ["/usr/bin/python3", "-m", "http.server",
        "--bind", "127.0.0.1", "--directory", join(dir, "plain"), String(port)]).catch(async error => {
        await nginx.stop();
        throw error;
    });
    const at = path => `http://127.0.0.1:${nginx.port}/${path}/app/`;
    const logLength = () => readFileSync(join(dir, "run/access.log"), "utf8").split("\n").length - 1;
    const plainAt = `http://127.0.0.1:${plain.port}/app/`;
    try {
        // The first visit, from each server: said once, and all of it kept;
        // http.server is stopped at once, nginx after the updates below.
        const tab = await openTab();
        for (const [url, where] of [[plainAt, "http.server"], [at("offline"), "nginx"]]) {
            await tab.open(url);
            await waitFor(tab, prompted, `the first prompt from ${where}`);
            await waitFor(tab, `() => document.getElementById("status").textContent === ${
                JSON.stringify(READY)}`, `"${READY}" from ${where}`);
            await everyFileKept(engine, tab, url, siteA, `${where}, after the first visit`);
            if (extra.installable) await extra.installable(where);
            // The page's own word at the end is said beside the site's.
            await typeWorked(engine, tab, `the first visit from ${where}`);
            const words = await tab.eval(statusWords);
            check(engine, `the first visit from ${where}: the end said beside "${READY}"`,
                words.startsWith(READY) && words.includes(FINISHED), JSON.stringify(words));
            await startAgainMidWeek(engine, tab, `the first visit from ${where}`);
            if (url !== plainAt) continue;
            await plain.stop();
            check(engine, "http.server is stopped", !await listening(plain.port));
            await tab.reload();
            await typeWorked(engine, tab, "offline from http.server");
        }
        // The folder's address without its final slash is the host's to send
        // on to the folder; the app is then the folder's.
        await tab.open(at("offline").replace(/\/$/, ""));
        await waitFor(tab, prompted, "the first prompt at the address without its slash");
        check(engine, "the address without its slash, online, opens the folder",
            await tab.eval(() => location.href) === at("offline"), await tab.eval(() => location.href));
        await tab.open(at("offline"));
        await waitFor(tab, prompted, "the first prompt again");
        check(engine, "the second visit says nothing", await tab.eval(statusWords) === "",
            await tab.eval(statusWords));
        await siteChecks(engine, tab);

        // The update: a session under way in one tab, release B put up,
        // then two loads in another.
        await tab.open(at("update"));
        await waitFor(tab, `() => document.getElementById("status").textContent === ${
            JSON.stringify(READY)}`, "ready at /update/");
        const before = await cacheNames(tab);
        const half = sessions[0].steps.slice(0, 2);
        await typeSteps(tab, half, "a session under way");
        const underWay = await tab.eval(screen);
        putUp(siteB, join(dir, "www", "update", "app"));
        const other = extra.secondTab ? await extra.secondTab() : tab;
        if (other === tab) console.log(`${engine}: no second tab, so the session under way is tested by reload elsewhere`);
        if (other !== tab) {
            await other.open(at("update"));
            await waitFor(other, prompted, "load 1 after the update");
            await waitFor(other, `() => document.getElementById("status").textContent.startsWith(${
                JSON.stringify(NEWER)})`, "the word of the newer version");
            await waitFor(other, settled, "the newer version in place");
            check(engine, `an update is not "${READY}" again`,
                !(await other.eval(statusWords)).includes(READY), await other.eval(statusWords));
            await other.reload();
            await waitFor(other, prompted, "load 2 after the update");
            check(engine, "release B within two loads", (await other.eval(version)).endsWith(versionB),
                await other.eval(version));
            const after = await cacheNames(other);
            check(engine, "the old cache gone, one of the new release's in its place",
                before.filter(n => !after.includes(n)).length === 1 &&
                after.filter(n => !before.includes(n)).length === 1, `${before} -> ${after}`);
            await everyFileKept(engine, other, at("update"), siteB, "release B");
            await tab.front();
            const kept = await tab.eval(screen);
            check(engine, "the session under way kept its screen", kept === underWay, JSON.stringify(kept));
            const told = await tab.eval(statusWords);
            check(engine, `the session under way told of the newer version, and not "${READY}" again`,
                told.startsWith(NEWER) && told.split(READY).length <= 2, told);
            await typeSteps(tab, sessions[0].steps.slice(2), "the rest of the session under way");
            check(engine, "the session under way ended as it began", await tab.eval(screen) ===
                sessions[0].screen, JSON.stringify(await tab.eval(screen)));
            await waitFor(tab, ended, "the end of the session");
            const words = await tab.eval(statusWords);
            check(engine, "the session under way: its end said beside the newer version's word",
                words.startsWith(NEWER) && words.includes(FINISHED), JSON.stringify(words));
            await tab.click("#again");
            await waitFor(tab, `() => document.querySelector("h1") &&
                document.querySelector("h1").textContent.endsWith(${JSON.stringify(versionB)})`,
                "release B on starting again");
            await waitFor(tab, prompted, "the first prompt of release B");
        }

        // A host half way through a copy: release B without one file,
        // answered 404 or with the host's own HTML page, or with release A's
        // copy of it still there, leaves A working; the next visit after the
        // copy is whole brings B.
        for (const [path, missing, answer] of [["missing", "icon-512.png", "404"],
            ["pages", "manifest.webmanifest", "an HTML page"], ["stale", "index.html", "release A's"]]) {
            await tab.open(at(path));
            await waitFor(tab, `() => document.getElementById("status").textContent === ${
                JSON.stringify(READY)}`, `ready at /${path}/`);
            const kept = await cacheNames(tab);
            putUp(siteB, join(dir, "www", path, "app"), [missing]);
            if (path !== "stale") rmSync(join(dir, "www", path, "app", missing));
            const reply = await fetch(at(path) + missing);
            const body = Buffer.from(await reply.arrayBuffer());
            check(engine, `the host answers ${missing} with ${answer}`, {
                missing: reply.status === 404,
                pages: reply.status === 200 && /^text\/html/.test(reply.headers.get("content-type")),
                stale: body.equals(readFileSync(join(siteA, missing))),
            }[path], `${reply.status} ${reply.headers.get("content-type")}`);
            for (let load = 1; load <= 2; load++) {
                await tab.reload();
                await waitFor(tab, prompted, `load ${load} of a half release`);
                await tab.eval(`async () => {
                    const registration = await navigator.serviceWorker.getRegistration();
                    await registration.update().catch(() => {});
                    const worker = registration.installing || registration.waiting;
                    if (worker) await new Promise(done => worker.addEventListener("statechange",
                        () => worker.state === "redundant" || worker.state === "activated" ? done() : 0));
                }`);
            }
            await tab.reload();
            await typeWorked(engine, tab, `${answer} for ${missing}`);
            check(engine, `${answer} for ${missing}: release A still in use`,
                (await tab.eval(version)).endsWith(versionA) && !(await tab.eval(statusWords)).startsWith(NEWER),
                await tab.eval(version));
            check(engine, `${answer} for ${missing}: the caches as they were`,
                JSON.stringify(await cacheNames(tab)) === JSON.stringify(kept), String(await cacheNames(tab)));
            putUp(siteB, join(dir, "www", path, "app"));
            await tab.reload();
            await waitFor(tab, `() => document.getElementById("status").textContent.startsWith(${
                JSON.stringify(NEWER)})`, `the newer version once ${missing} is there`);
            await tab.reload();
            await waitFor(tab, prompted, "release B after a whole copy");
            check(engine, `${answer} for ${missing}: tried again, release B once the copy is whole`,
                (await tab.eval(version)).endsWith(versionB), await tab.eval(version));
        }

        // A worker left waiting, by an update that no page of the site saw
        // (asked from the release's icon shown alone, a document of the
        // folder without its script, which in the other tab keeps release A
        // in use), is taken over at the next load with its words, and B is
        // in use at the one after.
        if (other === tab) throw new Error("a worker left waiting needs a second tab");
        // The browser's own request for the icon shown alone is let be.
        const alone = [];
        await tab.open(at("waiting"));
        await waitFor(tab, `() => document.getElementById("status").textContent === ${
            JSON.stringify(READY)}`, "ready at /waiting/");
        putUp(siteBWaiting, join(dir, "www", "waiting", "app"));
        alone.push(logLength());
        await tab.open(at("waiting") + "icon-192.png");
        await other.open(at("waiting") + "icon-192.png");
        await waitFor(other, `async () => {
            const registration = await navigator.serviceWorker.getRegistration(${JSON.stringify(at("waiting"))});
            if (!registration.waiting && !registration.installing) await registration.update().catch(() => {});
            return !!registration.waiting && registration.waiting.state === "installed";
        }`, "a worker of release B left waiting");
        await tab.open(at("waiting"));
        await waitFor(tab, prompted, "the next load after a worker was left waiting");
        await waitFor(tab, `() => document.getElementById("status").textContent.startsWith(${
            JSON.stringify(NEWER)})`, "the word of the newer version, at the next load after one was left waiting");
        await tab.reload();
        await waitFor(tab, prompted, "the load after");
        check(engine, "a worker left waiting: release B at the load after the next",
            (await tab.eval(version)).endsWith(versionB), await tab.eval(version));
        alone.push(logLength());

        // A host that lets browsers keep every file for a year: the worker
        // asks past the browser's cache, which still holds release A's page
        // from the first visit, and B comes within two loads.
        await tab.open(at("cached"));
        await waitFor(tab, `() => document.getElementById("status").textContent === ${
            JSON.stringify(READY)}`, "ready at /cached/");
        putUp(siteB, join(dir, "www", "cached", "app"));
        await tab.reload();
        await waitFor(tab, prompted, "load 1 after the update, kept for a year");
        await waitFor(tab, `() => document.getElementById("status").textContent.startsWith(${
            JSON.stringify(NEWER)})`, "the word of the newer version, from a host that says a year");
        await tab.reload();
        await waitFor(tab, prompted, "load 2 after the update, kept for a year");
        check(engine, "a host that says a year: release B within two loads",
            (await tab.eval(version)).endsWith(versionB), await tab.eval(version));
        await everyFileKept(engine, tab, at("cached"), siteB, "a host that says a year, release B");

        if (extra.full) await extra.full(tab, at("full"));

        // No network at all: nginx stopped too.
        await nginx.stop();
        check(engine, "nginx is stopped", !await listening(nginx.port));
        await tab.open(at("offline"));
        check(engine, "offline: release A", (await tab.eval(version)).endsWith(versionA));
        await answeredOffline(engine, tab, at("offline"));
        await typeSessions(engine, tab, at("offline"), "offline from nginx");
        await siteChecks(engine, tab);
        if (extra.offline) await extra.offline(at);
        await tab.open(at("update"));
        check(engine, "offline: release B after the update", (await tab.eval(version)).endsWith(versionB));
        await typeWorked(engine, tab, "release B offline");
        // But for the browser's icon for the icon shown alone, and the
        // address without its slash, which the test asked for itself.
        const log = readFileSync(join(dir, "run/access.log"), "utf8").trim().split("\n")
            .map(line => line.split('"')[1].split(" ")[1])
            .filter((p, i) => !(p === "/favicon.ico" && alone.length && i >= alone[0] && i < alone[1]) &&
                p !== new URL(at("offline")).pathname.replace(/\/$/, ""));
        const own = new Set(filesOf(siteA));
        const strange = log.filter(p => {
            const [, name] = /^\/(?:offline|update|missing|pages|stale|waiting|cached|full)\/app\/(.*)$/.exec(p) || [];
            return name === undefined || !(name === "" || own.has(name));
        });
        check(engine, "nginx was asked for the site's own files alone", strange.length === 0,
            strange.join(" "));
    } finally {
        await nginx.stop();
        await plain.stop();
    }
}

// The program P started so that it dies with this process, however this one
// ends: the browsers, unlike the servers, are started by their drivers.
function dyingWithUs(p) {
    const wrapper = join(scratch, `${basename(p)}-dies-with-test`);
    writeFileSync(wrapper, `#!/bin/sh\nexec setpriv --pdeathsig KILL -- ${p} "$@"\n`, { mode: 0o755 });
    return wrapper;
}

async function withPuppeteer(engine) {
    const profile = mkdtempSync(join(scratch, engine + "-"));
    const options = { headless: true, userDataDir: profile, env: browserEnv };
    if (engine === "chromium") {
        options.executablePath = dyingWithUs(CHROMIUM.find(p => spawnSync("test", ["-x", p]).status === 0));
        options.args = ["--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run"];
        if (asRoot) options.args.push("--no-sandbox");
    } else {
        options.browser = "firefox";
        options.executablePath = dyingWithUs(FIREFOX);
        options.extraPrefsFirefox = { "network.captive-portal-service.enabled": false,
            "network.connectivity-service.enabled": false, "app.update.enabled": false };
    }
    const browser = await puppeteer.launch(options);
    // Every request of every page and worker, to find one to another origin.
    const requests = [];
    // The site's files but the page and the worker, and where Chromium's
    // answers to a controlled page's requests for them came from.
    const own = new Set(filesOf(siteA).filter(n => !["index.html", "worker.js"].includes(n)));
    const answered = [];
    const watch = async target => {
        if (engine !== "chromium" || !["page", "service_worker"].includes(target.type())) return;
        const session = await target.createCDPSession().catch(() => null);
        if (!session) return;
        session.on("Network.requestWillBeSent", e => requests.push(e.request.url));
        // Where the worker's answer to the manifest or an icon came from: the
        // source used, which for a route to the cache that finds nothing is
        // the network.
        if (target.type() === "page") {
            session.on("Network.responseReceived", ({ response }) => {
                const name = new URL(response.url).pathname.split("/").pop();
                if (response.fromServiceWorker && own.has(name) && !new URL(response.url).search) {
                    const router = response.serviceWorkerRouterInfo || {};
                    answered.push(`${response.url} ${router.actualSourceType || router.matchedSourceType}`);
                }
            });
        }
        // A worker that the browser stops and starts again is held at its
        // start for this session, as for a debugger, until told to run: held,
        // it would keep a newer release waiting behind it.
        if (target.type() === "service_worker") {
            session.on("Inspector.targetReloadedAfterCrash",
                () => session.send("Runtime.runIfWaitingForDebugger").catch(() => {}));
        }
        await session.send("Network.enable").catch(() => {});
        if (target.type() === "service_worker") await session.send("Runtime.runIfWaitingForDebugger").catch(() => {});
    };
    browser.on("targetcreated", watch);
    try {
        const tabs = [];
        const open = async () => {
            const page = await browser.newPage();
            await page.setViewport({ ...PHONE, deviceScaleFactor: 2 });
            page.on("request", r => requests.push(r.url()));
            tabs.push(page);
            return page;
        };
        const first = await open();
        await scenarios(engine, async () => puppeteerTab(engine, first), {
            secondTab: async () => puppeteerTab(engine, await open()),
            installable: engine === "chromium" ? where => installable(engine, first, where) : null,
            full: engine === "chromium" ? (tab, url) => storageFull(engine, first, tab, url) : null,
            offline: engine === "chromium" ? async at => {
                await installable(engine, first, "offline");
                await first.goto(at("update"));
                await installable(engine, first, "offline, another folder on the same host");
                check(engine, "two folders on one host, two apps",
                    appIds.get(at("offline")) !== appIds.get(at("update")),
                    JSON.stringify([...appIds]));
                if (screenshot) {
                    await first.goto(first.url());
                    await typeWorked(engine, puppeteerTab(engine, first), "the picture");
                    await first.screenshot({ path: screenshot });
                }
            } : null,
        });
        // The page to copy from is the test's.
        const others = requests.filter(u => u !== clipboardUrl &&
            !/^(http:\/\/127\.0\.0\.1:\d+\/|data:)/.test(u));
        check(engine, "no request to another origin", others.length === 0, others.join(" "));
        // Asked through a worker as the page opens, as Chromium asks for the
        // manifest and the icons, any of them could start the older worker
        // again as it stops for a newer release: each is the cache's, by the
        // worker's routes, the worker itself not asked.
        if (engine === "chromium") {
            const asked = answered.filter(a => !a.endsWith(" cache"));
            check(engine, "the manifest and icons answered from the cache without the worker",
                answered.length > 0 && asked.length === 0, asked.join("\n") || "none answered");
        }
        return `${await browser.version()}, ${requests.length} requests seen`;
    } finally {
        await browser.close();
    }
}

async function withWebKit() {
    const port = await portprober.findFreePort("127.0.0.1");
    const service = new remote.DriverService(dyingWithUs(WEBKIT_DRIVER), {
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
        const first = await driver.getWindowHandle();
        await scenarios("webkit", async () => seleniumTab(driver, first), {
            secondTab: async () => {
                await driver.switchTo().newWindow("tab");
                return seleniumTab(driver, await driver.getWindowHandle());
            },
        });
        return `${capabilities.get("browserName")} ${capabilities.get("browserVersion")}`;
    } finally {
        if (driver) await driver.quit();
        await service.kill();
    }
}

iconChecks();
templateChecks();
const versions = {};
for (const engine of engines) {
    try {
        versions[engine] = engine === "webkit" ? await withWebKit() : await withPuppeteer(engine);
        console.log(`${engine}: ${versions[engine]}: ${sessions.length} sessions typed offline`);
    } catch (error) {
        check(engine, "the run", false, error.stack || String(error));
    }
}
for (const failure of failures) console.log("failed: " + failure.split("\n")[0]);
console.log(`site: ${passed} passed, ${failures.length} failed`);
process.exitCode = failures.length ? 1 : 0;
