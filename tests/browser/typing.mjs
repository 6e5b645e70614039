// typing - how the browser tests type at the page in each engine's driver,
// the same for the one-file page and the site: keys into the field, a paste
// through the system's clipboard, and what stays in the field after one.
//
// No step scrolls the page, as a person typing does not: keeping the field
// in view is the page's part.

import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { By, Key } from "selenium-webdriver";

// A page of the test's own in FOLDER, to copy from: a clipboard is written
// from a page, and the page under test must not be that one.
export function clipboardPage(folder) {
    writeFileSync(join(folder, "clipboard.html"),
        "<!DOCTYPE html><title>A page to copy from</title><textarea id=t></textarea>");
    return pathToFileURL(join(folder, "clipboard.html")).href;
}

// What the field holds after STEP, given what it held before: only what
// follows a paste's last line break stays.
export const leftInField = (before, { text, key, pasted }) =>
    key === "paste" ? (before + text + pasted).split(/\r\n|\r|\n/).pop() : "";

// What no clipboard here can carry is given as the paste event alone, the
// one the page reads, after TEXT is typed.
export async function pasteEvent(page, text, pasted) {
    await page.type(text, "");
    await page.eval(t => {
        const data = new DataTransfer();
        data.setData("text/plain", t);
        document.getElementById("line").dispatchEvent(new ClipboardEvent("paste",
            { clipboardData: data, bubbles: true, cancelable: true }));
    }, pasted);
}

// Chromium and Firefox, by puppeteer, in FRAME (the page's main frame by
// default, whichever document it holds).
export function puppeteerPage(engine, page, clipboardUrl, frame = null) {
    const at = () => frame || page.mainFrame();
    const keys = page.keyboard;
    const ctrlD = async how => {
        await keys.down("Control");
        if (how === "Shift") await keys.down("Shift");
        await keys.press(how === "Caps Lock" ? "D" : "KeyD");
        if (how === "Shift") await keys.up("Shift");
        await keys.up("Control");
    };
    const p = {
        eval: (fn, ...a) => typeof fn === "string" ? at().evaluate(`(${fn})()`) : at().evaluate(fn, ...a),
        async type(text, key, how) {
            await p.eval(() => document.getElementById("line").focus({ preventScroll: true }));
            if (text) await keys.type(text);
            if (key === "Enter") await keys.press("Enter");
            if (key === "Ctrl-D") await ctrlD(how);
            if (key === "paste") {
                await keys.down("Control");
                await keys.press("KeyV");
                await keys.up("Control");
            }
        },
        press: key => keys.press(key),
        click: selector => at().click(selector),
        // A finger on a phone where the engine can be one.
        tap: selector => engine === "chromium" ? at().tap(selector) : at().click(selector),
        open: url => page.goto(url),
        // Through the system's clipboard, from the page to copy from: the
        // page under test is opened again afterwards.
        async copy(text) {
            await page.goto(clipboardUrl);
            const written = await page.evaluate(t => navigator.clipboard.writeText(t)
                .then(() => "", e => String(e)), text);
            if (written) throw new Error("the clipboard could not be written: " + written);
            return true;
        },
        size: async (size, phone) => page.setViewport({ ...size, deviceScaleFactor: 2,
            isMobile: engine === "chromium" && phone, hasTouch: engine === "chromium" && phone }),
    };
    return p;
}

// WebKit, by its classic WebDriver.
export function seleniumPage(driver, clipboardUrl) {
    const ctrlD = how => {
        let a = driver.actions().keyDown(Key.CONTROL);
        if (how === "Shift") a = a.keyDown(Key.SHIFT);
        a = a.sendKeys(how ? "D" : "d");
        if (how === "Shift") a = a.keyUp(Key.SHIFT);
        return a.keyUp(Key.CONTROL).perform();
    };
    let chrome = null;
    const p = {
        eval: (fn, ...a) => driver.executeScript(`return (${fn}).apply(null, arguments)`, ...a),
        async type(text, key, how) {
            await p.eval(() => document.getElementById("line").focus({ preventScroll: true }));
            if (text) await driver.actions().sendKeys(text).perform();
            if (key === "Enter") await driver.actions().sendKeys(Key.ENTER).perform();
            if (key === "Ctrl-D") await ctrlD(how);
            if (key === "paste") {
                await driver.actions().keyDown(Key.CONTROL).sendKeys("v").keyUp(Key.CONTROL).perform();
            }
        },
        press: key => driver.actions().sendKeys(key === "Enter" ? Key.ENTER : key).perform(),
        click: async selector => (await driver.findElement(By.css(selector))).click(),
        tap: selector => p.click(selector),
        open: url => driver.get(url),
        // WebKit lets no script write the clipboard, so a text area of ours
        // is typed into and copied from, with the keys; it gives back only
        // line feeds, so a text with carriage returns cannot go this way.
        async copy(text) {
            if (text.includes("\r")) return false;
            await driver.get(clipboardUrl);
            await driver.findElement(By.id("t")).click();
            const lines = text.split("\n");
            await driver.actions().sendKeys(...lines.flatMap((l, i) => i ? [Key.ENTER, l] : [l])
                .filter(k => k !== "")).perform();
            await driver.actions().keyDown(Key.CONTROL).sendKeys("a").sendKeys("c")
                .keyUp(Key.CONTROL).perform();
            return true;
        },
        // The window's size, less its own bars, is the page's.
        async size(size) {
            if (chrome === null) {
                chrome = await p.eval(() => window.outerHeight - window.innerHeight);
            }
            await driver.manage().window().setRect({ x: 0, y: 0, width: size.width,
                height: size.height + chrome });
        },
    };
    return p;
}
