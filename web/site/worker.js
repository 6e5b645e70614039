// worker - keeps one release of the site for use offline: at its install it
// fetches every file of the release, each checked against the sum it was
// built with, into a cache named by the release and the folder, and from
// then on answers the requests for those files from there, and no others.
"use strict";

const VERSION = "@VERSION@";
// Each file of the release with its sum and the type it is answered with,
// whatever the host said.
const FILES = @FILES@;

const scope = self.registration.scope;
// Another copy of the site on the same host, in another folder, has caches
// of its own, which this worker neither reads nor removes.
const OURS = "sales-total " + scope + " ";
const CACHE = OURS + VERSION;
// The folder itself is its index.html, as on any static host.
const names = new Map([[scope, "index.html"],
    ...Object.keys(FILES).map(name => [new URL(name, scope).href, name])]);

const base64 = bytes => btoa(String.fromCharCode(...new Uint8Array(bytes)));

// One file as this release has it, or an error: a host in the middle of a
// copy may answer 404, an HTML page of its own, or another release's bytes.
async function fetchChecked(name) {
    const url = new URL(name, scope).href;
    const response = await fetch(url, { cache: "no-store", redirect: "error" });
    if (!response.ok) throw new Error(`${name}: the host answered ${response.status}`);
    const body = await response.arrayBuffer();
    const sum = "sha256-" + base64(await crypto.subtle.digest("SHA-256", body));
    if (sum !== FILES[name].sum) throw new Error(`${name}: not the bytes of release ${VERSION}`);
    return [url, new Response(body, { headers: { "Content-Type": FILES[name].type } })];
}

// Where the browser can answer a request from the cache by itself, it
// does so for every file but the page, asked without a query (with one,
// the worker answers, as it does elsewhere), this worker not started: Chromium
// asks for the manifest and the icons through the worker as the page opens,
// and one that comes as the worker stops for a newer release starts it
// again, to stop only once idle for 30 seconds and more, with the newer one
// kept waiting meanwhile. A browser that refuses the routes has the worker
// answer them.
async function routes(event) {
    if (!event.addRoutes || typeof URLPattern !== "function") return;
    const special = /[:*?+(){}\\]/g;
    try {
        await event.addRoutes(Object.keys(FILES).filter(name => name !== "index.html").map(name => ({
            condition: { requestMethod: "GET", urlPattern: new URLPattern({ baseURL: scope,
                pathname: new URL(name, scope).pathname.replace(special, "\\$&"), search: "" }) },
            source: { cacheName: CACHE },
        })));
    } catch {
        // Answered by the worker, as where there are no routes.
    }
}

// All or nothing: a release that cannot be had whole is not installed, the
// one in use stays, and the browser tries again at a later visit.
self.addEventListener("install", event => event.waitUntil((async () => {
    await routes(event);
    const fetched = await Promise.all(Object.keys(FILES).map(fetchChecked));
    const cache = await caches.open(CACHE);
    try {
        for (const [url, response] of fetched) await cache.put(url, response);
    } catch (error) {
        await caches.delete(CACHE);
        throw error;
    }
    // A page already open keeps what it has loaded, all of it in its one
    // file, so the new release may take over at once: the next load is its.
    await self.skipWaiting();
})()));

// A page that finds this worker waiting, or the worker in use, asks it to
// take over, as its install would have.
self.addEventListener("message", event => {
    if (event.data === "take over") event.waitUntil(self.skipWaiting());
});

self.addEventListener("activate", event => event.waitUntil((async () => {
    for (const name of await caches.keys()) {
        if (name.startsWith(OURS) && name !== CACHE) await caches.delete(name);
    }
    await self.clients.claim();
})()));

self.addEventListener("fetch", event => {
    // Asked at a load's first request, the page's own, a waiting release is
    // told to take over before the page has run and asked for anything;
    // Chromium lets it only once this worker has stopped, which, the
    // manifest and icons routed past it, no request of the page's delays.
    if (self.registration.waiting) self.registration.waiting.postMessage("take over");
    if (event.request.method !== "GET") return;
    const url = new URL(event.request.url);
    url.search = url.hash = "";
    const name = names.get(url.href);
    // Not one of ours: the browser goes on as if there were no worker.
    if (name === undefined) return;
    event.respondWith((async () => {
        const kept = await (await caches.open(CACHE)).match(new URL(name, scope).href);
        return kept || fetch(event.request);
    })());
});
