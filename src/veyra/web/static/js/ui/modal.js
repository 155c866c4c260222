// While a dialog is open the page behind it is inert (no focus, no clicks,
// hidden from assistive technology) and does not scroll. The notices stay
// live: they report on the connection whatever is open.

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
