// While a dialog is open the page behind it is inert (no focus, no clicks,
// hidden from assistive technology) and does not scroll, and the focus
// stays inside it. The notices stay live: they report on the connection
// whatever is open.

const open = new Set();

function apply() {
    for (const node of document.body.children) {
        if (node.tagName === 'SCRIPT' || node.classList.contains('notices')) continue;
        node.inert = open.size > 0 && !open.has(node);
    }
    document.documentElement.classList.toggle('modal-open', open.size > 0);
}

export function openModal(modal) {
    modal.style.display = 'block';
    open.add(modal);
    apply();
}

export function closeModal(modal) {
    modal.style.display = 'none';
    open.delete(modal);
    apply();
}

export const isOpen = (modal) => open.has(modal);

const focusables = (root) => Array.from(root.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'))
    .filter((node) => !node.disabled && node.offsetParent !== null);

// The first control of `root` that takes the focus, if any.
export const firstFocusable = (root) => focusables(root)[0];

// The one focus trap: Tab and Shift+Tab (`event`) stay in `root`.
export function trapFocus(root, event) {
    const nodes = focusables(root);
    if (nodes.length === 0) return;
    const first = nodes[0];
    const last = nodes[nodes.length - 1];
    const at = root.ownerDocument.activeElement;
    if (!root.contains(at)) {
        event.preventDefault();
        first.focus();
    } else if (event.shiftKey && at === first) {
        event.preventDefault();
        last.focus();
    } else if (!event.shiftKey && at === last) {
        event.preventDefault();
        first.focus();
    }
}
