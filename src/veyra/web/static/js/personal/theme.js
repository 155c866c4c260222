// The colour theme the user picked, over the system's: "light" or "dark"
// as data-theme on the root element (the style sheets give the dark values
// to :root[data-theme="dark"] and to the system's dark preference unless
// data-theme is "light"), kept in the browser. Without a pick the page
// follows the system.

const KEY = 'veyra.theme';

const systemDark = () => typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;

export function currentTheme(root = document.documentElement) {
    const picked = root.dataset.theme;
    if (picked === 'light' || picked === 'dark') return picked;
    return systemDark() ? 'dark' : 'light';
}

function set(theme, root) {
    root.dataset.theme = theme;
    // Form controls and scroll bars follow it too.
    root.style.colorScheme = theme;
}

// At start: the kept pick, if any.
export function applyStoredTheme(root = document.documentElement, storage = globalThis.localStorage) {
    let kept = null;
    try {
        kept = storage.getItem(KEY);
    } catch {
        kept = null;
    }
    if (kept === 'light' || kept === 'dark') set(kept, root);
}

// The other theme than the one shown; returns it.
export function toggleTheme(root = document.documentElement, storage = globalThis.localStorage) {
    const next = currentTheme(root) === 'dark' ? 'light' : 'dark';
    set(next, root);
    try {
        storage.setItem(KEY, next);
    } catch {
        // Kept for this page only.
    }
    return next;
}
