
// The site's own: its worker keeps the release for use offline, and the
// page says in words when that is so, and when a newer release has taken
// over. Only a page served from a host has a worker; opened from disk it
// has none.
(() => {
    if (!("serviceWorker" in navigator) || !/^https?:$/.test(location.protocol)) return;
    const status = document.getElementById("status");
    // The page writes its own words whole (the program's end, or why it
    // cannot run): the site's are kept ahead of them until Start again, so
    // that neither loses the other.
    let said = "";
    let own = status.textContent;
    const both = () => said && own ? said + " " + own : said || own;
    const show = () => {
        if (status.textContent !== both()) status.textContent = both();
    };
    new MutationObserver(() => {
        if (status.textContent === both()) return;
        own = status.textContent;
        show();
    }).observe(status, { childList: true, characterData: true, subtree: true });
    // The newest first.
    const say = words => {
        said = said ? words + " " + said : words;
        show();
    };
    let newer = false;
    const controller = navigator.serviceWorker.controller;
    const hadWorker = controller !== null;
    // The first worker takes a new page over as it starts: no news.
    let controlled = hadWorker;
    // Said once, when the first worker of this folder has taken over; a
    // later release is news of another kind.
    let ready = hadWorker;
    const tellNewer = () => {
        if (newer) return;
        newer = true;
        say("A newer version is ready: it opens when you start again, or the next time you open this page.");
    };
    navigator.serviceWorker.addEventListener("controllerchange", () => {
        if (!controlled) {
            controlled = true;
            return;
        }
        tellNewer();
    });
    // The screen is never swapped under the user: the newer release comes
    // with the next start, which begins a new session anyway.
    document.addEventListener("click", event => {
        if (!event.target.closest("#again")) return;
        if (newer) {
            event.stopPropagation();
            location.reload();
        } else {
            said = "";
        }
    }, true);
    // A worker may be left installed and waiting (a browser that did not
    // let it take over as it asked, or a visit that ended first): it is told
    // to take over now, as a new one does by itself, so that no release
    // waits for a third load.
    const takeOver = worker => worker.postMessage("take over");
    // On a page that began with a worker, a newer release has taken over
    // once the cache of this page's own release (named as the worker names
    // it) is gone, which a worker's activation is through with: asked at
    // each, not at a change of worker alone, which the page may never see
    // (Chromium gives a page whose load the older worker answered, as it
    // stopped for the newer one, the newer one with no controllerchange).
    let release = null;
    const stale = () => release && caches.has(release).then(kept => kept || tellNewer(), () => {});
    const watched = new WeakSet();
    const watch = worker => {
        if (!worker || watched.has(worker)) return;
        watched.add(worker);
        worker.addEventListener("statechange", () => {
            if (worker.state === "installed") takeOver(worker);
            if (worker.state === "activated") stale();
            if (worker.state === "activated" && !ready) {
                ready = true;
                say("Ready to work offline.");
            }
        });
        if (worker.state === "activated") stale();
    };
    navigator.serviceWorker.register("worker.js", { scope: "./", updateViaCache: "none" })
        .then(registration => {
            // A newer release may also have taken over before this script
            // ran, leaving no change of worker to see.
            if (hadWorker) release = "sales-total " + registration.scope + " @VERSION@";
            registration.addEventListener("updatefound", () => watch(registration.installing));
            [controller, registration.active, registration.waiting, registration.installing].forEach(watch);
            if (registration.waiting) takeOver(registration.waiting);
            // Each visit asks the host for a newer release; offline, that
            // fails, and the one kept is used.
            return registration.update();
        })
        .catch(() => {});
})();
