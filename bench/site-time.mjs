// site-time - how long the site's page takes from the start of its loading
// to the program's first prompt, in headless Chromium and Firefox: from the
// network (a new browser context each time, so no worker and no HTTP cache)
// and from the worker's cache (one context, visited once, then a new tab
// each time). The median of RUNS loads each; prints Markdown rows.
//
// Usage: node bench/site-time.mjs SITE RUNS

import { readFileSync, mkdtempSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, resolve } from "node:path";
import puppeteer from "puppeteer-core";

const [site, runs] = [process.argv[2], Number(process.argv[3])];
if (!site || !(runs > 0)) {
    console.error("usage: node bench/site-time.mjs SITE RUNS");
    process.exit(2);
}
const scratch = mkdtempSync(join(tmpdir(), "sales-total-bench-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(130));

// A static host on the loopback address, the folder at a sub-path.
const types = { ".html": "text/html; charset=utf-8", ".js": "text/javascript",
    ".webmanifest": "application/manifest+json", ".png": "image/png" };
const host = createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, "http://host").pathname)
        .replace(/^\/app\//, "").replace(/^$/, "index.html");
    try {
        if (name.includes("/")) throw new Error("outside");
        const body = readFileSync(join(resolve(site), name));
        response.writeHead(200, { "Content-Type": types[extname(name)] || "application/octet-stream" });
        response.end(body);
    } catch {
        response.writeHead(404);
        response.end();
    }
});
await new Promise(ready => host.listen(0, "127.0.0.1", ready));
const url = `http://127.0.0.1:${host.address().port}/app/`;

const engines = {
    chromium: {
        executablePath: "/usr/lib/chromium/chromium",
        args: ["--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run",
            ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
    },
    firefox: { browser: "firefox", executablePath: "/usr/bin/firefox-esr" },
};

async function firstPrompt(context) {
    const tab = await context.newPage();
    await tab.evaluateOnNewDocument(() => {
        new MutationObserver((_, observer) => {
            const log = document.querySelector("[role=log]");
            if (log && log.textContent) {
                window.firstPrompt = performance.now();
                window.controlled = navigator.serviceWorker.controller !== null;
                observer.disconnect();
            }
        }).observe(document, { subtree: true, childList: true, characterData: true });
    });
    await tab.goto(url);
    await tab.waitForFunction(() => window.firstPrompt !== undefined);
    const time = await tab.evaluate(() => window.firstPrompt);
    const controlled = await tab.evaluate(() => window.controlled);
    return { tab, time, controlled };
}

const row = (name, from, times) => {
    times.sort((a, b) => a - b);
    console.log(`| ${name} | ${from} | ${times[times.length >> 1].toFixed(1)} ms | `
        + `${times[0].toFixed(1)} ms | ${times.length} |`);
};

try {
    for (const [engine, options] of Object.entries(engines)) {
        const browser = await puppeteer.launch({ ...options, headless: true,
            userDataDir: mkdtempSync(join(scratch, engine + "-")),
            env: { ...process.env, TMPDIR: scratch, HOME: scratch,
                XDG_CACHE_HOME: join(scratch, "cache"), XDG_CONFIG_HOME: join(scratch, "config"),
                XDG_DATA_HOME: join(scratch, "data") } });
        try {
            const name = `${engine} ${await browser.version()}`;
            const network = [];
            for (let i = 0; i < runs; i++) {
                const context = await browser.createBrowserContext();
                const { time, controlled } = await firstPrompt(context);
                if (controlled) throw new Error("a load from the network was served by a worker");
                network.push(time);
                await context.close();
            }
            row(name, "network", network);
            const context = await browser.createBrowserContext();
            const { tab } = await firstPrompt(context);
            await tab.waitForFunction(() => document.getElementById("status").textContent
                .startsWith("Ready"), { timeout: 60000 });
            await tab.close();
            const cached = [];
            for (let i = 0; i < runs; i++) {
                const load = await firstPrompt(context);
                if (!load.controlled) throw new Error("a load from the cache was not served by the worker");
                cached.push(load.time);
                await load.tab.close();
            }
            row(name, "the worker's cache", cached);
            await context.close();
        } finally {
            await browser.close();
        }
    }
} finally {
    host.close();
}
