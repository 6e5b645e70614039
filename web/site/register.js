
// The site's own: its worker keeps the release for use offline, and the
// page says in words when that is so, and when a newer release has taken
// over. Only a page served from a host has a worker; opened from disk it
// has none.
(() => {
    if (!("serviceWorker" in navigator) || !/^https?:$/.test(location.protocol)) return;
    const status = document.getElementById("status");
    const say = words => {
        // Said beside what the program's end may have put there.
        status.textContent = status.textContent ? words + " " + status.textContent : words;
    };
    let newer = false;
    const hadWorker = navigator.serviceWorker.controller !== null;
    // The first worker takes a new page over as it starts: no news.
    let controlled = hadWorker;
    navigator.serviceWorker.addEventListener("controllerchange", () => {
        if (!controlled) {
            controlled = true;
            return;
        }
        newer = true;
        say("A newer version is ready: it opens when you start again, or the next time you open this page.");
    });
    // The screen is never swapped under the user: the newer release comes
    // with the next start, which begins a new session anyway.
    document.addEventListener("click", event => {
        if (newer && event.target.closest("#again")) {
            event.stopPropagation();
            location.reload();
        }
    }, true);
    navigator.serviceWorker.register("worker.js", { scope: "./", updateViaCache: "none" })
        .then(registration => {
            const installing = registration.installing;
            if (!hadWorker && installing && !registration.active) {
                installing.addEventListener("statechange", () => {
                    if (installing.state === "activated") say("Ready to work offline.");
                });
            }
            // Each visit asks the host for a newer release; offline, that
            // fails, and the one kept is used.
            return registration.update();
        })
        .catch(() => {});
})();
