// page-time - how long the page takes from the start of its loading to the
// program's first prompt on its screen, in headless Chromium and Firefox:
// the median of RUNS loads, each in a new tab. Prints one Markdown row an
// engine.
//
// Usage: node bench/page-time.mjs PAGE RUNS

import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

const [page, runs] = [process.argv[2], Number(process.argv[3])];
if (!page || !(runs > 0)) {
    console.error("usage: node bench/page-time.mjs PAGE RUNS");
    process.exit(2);
}
const url = pathToFileURL(resolve(page)).href;
// The browsers' profiles, caches and crash reports go here, not in the
// user's home.
const scratch = mkdtempSync(join(tmpdir(), "sales-total-bench-"));
process.on("exit", () => rmSync(scratch, { recursive: true, force: true }));
for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) process.on(signal, () => process.exit(130));

const engines = {
    chromium: {
        executablePath: "/usr/lib/chromium/chromium",
        args: ["--disable-background-networking", "--disable-component-update",
            "--disable-sync", "--no-first-run",
            ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
    },
    firefox: { browser: "firefox", executablePath: "/usr/bin/firefox-esr" },
};

for (const [engine, options] of Object.entries(engines)) {
    const browser = await puppeteer.launch({ ...options, headless: true,
        userDataDir: mkdtempSync(join(scratch, engine + "-")),
        env: { ...process.env, TMPDIR: scratch, HOME: scratch,
            XDG_CACHE_HOME: join(scratch, "cache"), XDG_CONFIG_HOME: join(scratch, "config"),
            XDG_DATA_HOME: join(scratch, "data") } });
    try {
        const times = [];
        for (let i = 0; i < runs; i++) {
            const tab = await browser.newPage();
            // Timed inside the page, from the time origin of its navigation,
            // so the driver's own round trips are not counted.
            await tab.evaluateOnNewDocument(() => {
                new MutationObserver((_, observer) => {
                    const log = document.querySelector("[role=log]");
                    if (log && log.textContent) {
                        window.firstPrompt = performance.now();
                        observer.disconnect();
                    }
                }).observe(document, { subtree: true, childList: true, characterData: true });
            });
            await tab.goto(url);
            await tab.waitForFunction(() => window.firstPrompt !== undefined);
            times.push(await tab.evaluate(() => window.firstPrompt));
            await tab.close();
        }
        times.sort((a, b) => a - b);
        console.log(`| ${engine} ${await browser.version()} | ${times[times.length >> 1].toFixed(1)} ms |`
            + ` ${times[0].toFixed(1)} ms | ${runs} |`);
    } finally {
        await browser.close();
    }
}
