// page-time - when the page paints the program's first prompt, beside a
// plain page of the same size that shows the same words as text and runs no
// program: in headless Chromium and Firefox, from disk (the one-file page),
// from the network (the site served on the loopback address, a new browser
// context each load, so no worker and no HTTP cache) and from the worker's
// cache (one context, visited once, then a new tab each load); in Chromium
// also at 4x and 20x CPU slow-down. The two pages load in turn, so that the
// machine's noise falls on both alike. The prompt counts as painted whether
// it is the screen's text or the words the page shows there while its
// module loads. Prints one Markdown row a setting: the medians of RUNS loads
// each, their difference and their ratio, and the page's median time until
// its field takes input.
//
// Usage: node bench/page-time.mjs PAGE SITE RUNS

import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const [page, site, runs] = [process.argv[2], process.argv[3], Number(process.argv[4])];
if (!page || !site || !(runs > 0)) {
    console.error("usage: node bench/page-time.mjs PAGE SITE RUNS");
    process.exit(2);
}
// The browsers' profiles, caches and crash reports go here, not in the
// user's home, and so do the plain pages.
const scratch = mkdtempSync(join(tmpdir(), "sales-total-bench-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(130));

const PROMPT = "Enter the sales for day 0: ";
const SCREEN = /<pre id="screen" role="log" aria-label="Terminal"[^>]*><\/pre>/;

// The page with its program taken out (the module's text stays, unread) and
// the first prompt written into its screen, padded to the page's size.
function plain(html, script) {
    const made = html.replace(/<script>[\s\S]*?<\/script>/, script)
        .replace(SCREEN, '<pre id="screen" role="log" aria-label="Terminal">' + PROMPT + "</pre>")
        .replace(/<meta http-equiv="Content-Security-Policy"[^>]*>/, "");
    const left = Buffer.byteLength(html) - Buffer.byteLength(made) - "<!---->".length;
    if (made.includes("<script>\n\"use strict\"") || !made.includes(PROMPT) || left < 0) {
        throw new Error("page-time: the page has no program script or screen to take out");
    }
    return made + "<!--" + " ".repeat(left) + "-->";
}

const plainPage = join(scratch, "plain.html");
writeFileSync(plainPage, plain(readFileSync(page, "utf8"), ""));
// The plain site caches its page in a worker of its own, and is served from
// it as the site's page is from the site's.
const plainSite = {
    "index.html": plain(readFileSync(join(site, "index.html"), "utf8"),
        '<script>navigator.serviceWorker.register("worker.js");</script>'),
    "worker.js": `self.addEventListener("install", event => {
    self.skipWaiting();
    event.waitUntil(caches.open("plain").then(cache => cache.add("./")));
});
self.addEventListener("activate", event => event.waitUntil(self.clients.claim()));
self.addEventListener("fetch", event =>
    event.respondWith(caches.match(event.request).then(hit => hit || fetch(event.request))));
`,
};

// A static host on the loopback address: the site at /app/, the plain one
// at /plain/.
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript",
    ".webmanifest": "application/manifest+json", ".png": "image/png" };
const host = createServer((request, response) => {
    const path = decodeURIComponent(new URL(request.url, "http://host").pathname);
    const [, folder, rest] = path.match(/^\/(app|plain)\/(.*)$/) || [];
    const name = rest || "index.html";
    try {
        if (!folder || name.includes("/")) throw new Error("outside");
        const body = folder === "plain" ? plainSite[name] : readFileSync(join(resolve(site), name));
        if (body === undefined) throw new Error("none");
        response.writeHead(200, { "Content-Type": types[extname(name)] || "application/octet-stream" });
        response.end(body);
    } catch {
        response.writeHead(404);
        response.end();
    }
});
await new Promise(ready => host.listen(0, "127.0.0.1", ready));
const origin = `http://127.0.0.1:${host.address().port}`;

const engines = {
    chromium: {
        executablePath: "/usr/lib/chromium/chromium",
        args: ["--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run",
            ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
        slowdowns: [1, 4, 20],
    },
    firefox: { browser: "firefox", executablePath: "/usr/bin/firefox-esr", slowdowns: [1] },
};

// Timed inside the page, from the time origin of its navigation, so the
// driver's own round trips are not counted: the first prompt is in the
// screen, then the frame that shows it is drawn (the animation frame's
// callback runs just before the drawing, a message just after it); and when
// the field first takes input (the plain page's never does).
async function firstPaint(context, url, slowdown, ready) {
    const tab = await context.newPage();
    if (slowdown > 1) await tab.emulateCPUThrottling(slowdown);
    await tab.evaluateOnNewDocument(() => {
        new MutationObserver((_, observer) => {
            const field = document.getElementById("line");
            if (field && !field.disabled && window.ready === undefined) window.ready = performance.now();
            const log = document.querySelector("[role=log]");
            const shown = log && getComputedStyle(log, "::before").content;
            if (window.firstPaint !== undefined || window.painting
                || !log || !(log.textContent || (shown && shown !== "none" && shown !== "normal"))) return;
            window.painting = true;
            window.controlled = Boolean(navigator.serviceWorker && navigator.serviceWorker.controller);
            requestAnimationFrame(() => {
                const channel = new MessageChannel();
                channel.port1.onmessage = () => { window.firstPaint = performance.now(); };
                channel.port2.postMessage(null);
            });
        }).observe(document, { subtree: true, childList: true, characterData: true,
            attributes: true, attributeFilter: ["disabled"] });
    });
    await tab.goto(url);
    await tab.waitForFunction(() => window.firstPaint !== undefined, { timeout: 120000 });
    if (ready) await tab.waitForFunction(() => window.ready !== undefined, { timeout: 120000 });
    const { time, controlled, readyTime } = await tab.evaluate(
        () => ({ time: window.firstPaint, controlled: window.controlled, readyTime: window.ready }));
    return { tab, time, controlled, ready: readyTime };
}

const median = times => [...times].sort((a, b) => a - b)[times.length >> 1];

try {
    for (const [engine, { slowdowns, ...options }] of Object.entries(engines)) {
        const browser = await puppeteer.launch({ ...options, headless: true,
            userDataDir: mkdtempSync(join(scratch, engine + "-")),
            env: { ...process.env, TMPDIR: scratch, HOME: scratch,
                XDG_CACHE_HOME: join(scratch, "cache"), XDG_CONFIG_HOME: join(scratch, "config"),
                XDG_DATA_HOME: join(scratch, "data") } });
        try {
            const name = `${engine} ${await browser.version()}`;
            for (const slowdown of slowdowns) {
                const settings = {
                    disk: { page: pathToFileURL(resolve(page)).href,
                        plain: pathToFileURL(plainPage).href },
                    network: { page: origin + "/app/", plain: origin + "/plain/", fresh: true },
                    "the worker's cache": { page: origin + "/app/", plain: origin + "/plain/",
                        cached: true },
                };
                for (const [from, setting] of Object.entries(settings)) {
                    let shared = browser.defaultBrowserContext();
                    if (setting.cached) {
                        // One visit each, until the worker has the page.
                        shared = await browser.createBrowserContext();
                        const first = await firstPaint(shared, setting.page, 1);
                        await first.tab.waitForFunction(() => document.getElementById("status")
                            .textContent.startsWith("Ready"), { timeout: 60000 });
                        await first.tab.close();
                        const other = await firstPaint(shared, setting.plain, 1);
                        await other.tab.waitForFunction(
                            () => navigator.serviceWorker.controller !== null, { timeout: 60000 });
                        await other.tab.close();
                    }
                    const times = { page: [], plain: [], ready: [] };
                    for (let i = 0; i < runs; i++) {
                        for (const which of i % 2 ? ["plain", "page"] : ["page", "plain"]) {
                            const context = setting.fresh ? await browser.createBrowserContext()
                                : shared;
                            const load = await firstPaint(context, setting[which], slowdown,
                                which === "page");
                            if (setting.fresh || setting.cached) {
                                if (load.controlled !== Boolean(setting.cached)) {
                                    throw new Error(`page-time: a load from ${from} was `
                                        + (load.controlled ? "" : "not ") + "served by a worker");
                                }
                            }
                            times[which].push(load.time);
                            if (which === "page") times.ready.push(load.ready);
                            await load.tab.close();
                            if (setting.fresh) await context.close();
                        }
                    }
                    if (setting.cached) await shared.close();
                    const [a, b] = [median(times.page), median(times.plain)];
                    console.log(`| ${name} | ${from} | ${slowdown}x | ${a.toFixed(1)} ms | `
                        + `${b.toFixed(1)} ms | ${(a - b).toFixed(1)} ms | ${(a / b).toFixed(2)} | `
                        + `${median(times.ready).toFixed(1)} ms | ${runs} |`);
                }
            }
        } finally {
            await browser.close();
        }
    }
} finally {
    host.close();
}
