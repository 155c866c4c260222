// One polite voice for live changes: what it is given is said through an
// aria-live region, at most once every `intervalMs`. What arrives in
// between is gathered and said as one sentence when the interval is over,
// so a burst of changes is one announcement, not a queue of them.

export const ANNOUNCE_INTERVAL_MS = 5000;
const MAX_LISTED = 3;

// The sentence for what gathered: one text as it is, several counted.
export function gathered(texts) {
    if (texts.length === 1) return texts[0];
    const listed = texts.slice(0, MAX_LISTED).join('; ');
    const more = texts.length - MAX_LISTED;
    return texts.length + ' changes: ' + listed + (more > 0 ? '; and ' + more + ' more' : '');
}

// `region`: an element with aria-live="polite" (made by makeRegion below in
// the page). `now`, `schedule` and `cancel` are the clock, for tests.
export function createAnnouncer({ region, intervalMs = ANNOUNCE_INTERVAL_MS, now = () => Date.now(), schedule = (f, ms) => setTimeout(f, ms), cancel = (t) => clearTimeout(t) }) {
    let lastAt = -Infinity;
    let pending = [];
    let timer = null;

    function say(text) {
        lastAt = now();
        // A fresh node: the same words twice in a row are announced again.
        const line = region.ownerDocument.createElement('p');
        line.textContent = text;
        region.replaceChildren(line);
    }

    function flush() {
        timer = null;
        if (pending.length === 0) return;
        const texts = pending;
        pending = [];
        say(gathered(texts));
    }

    return {
        announce(text) {
            if (!text) return;
            const wait = lastAt + intervalMs - now();
            if (wait <= 0 && timer === null) {
                say(text);
                return;
            }
            pending.push(text);
            if (timer === null) timer = schedule(flush, Math.max(wait, 0));
        },
        // Nothing gathered is said (the page is going away, or a test ends).
        stop() {
            if (timer !== null) cancel(timer);
            timer = null;
            pending = [];
        },
    };
}

// A visually hidden polite region inside `container` (a part of the page
// that stays live while a dialog makes the rest inert).
export function makeRegion(container) {
    const region = container.ownerDocument.createElement('div');
    region.className = 'visually-hidden live-announcer';
    region.setAttribute('role', 'status');
    region.setAttribute('aria-live', 'polite');
    region.setAttribute('aria-atomic', 'true');
    container.append(region);
    return region;
}
