// Element helpers every view uses. Issue data only ever reaches the page as
// text (textContent); nothing here parses markup.

const HIGHLIGHT_MS = 3000;

export const $ = (id) => document.getElementById(id);

// An element of `doc` with its class and text.
export function elIn(doc, tag, className, text) {
    const node = doc.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
}

export const el = (tag, className, text) => elIn(document, tag, className, text);

export function stateBlock(icon, lines) {
    const block = el('div', 'empty-state');
    block.append(el('div', 'empty-state-icon', icon), ...lines);
    return block;
}

// The control that clears the status and priority filters (app.js listens).
export function showAllButton() {
    const button = el('button', 'link-button', 'Show all');
    button.type = 'button';
    button.dataset.action = 'show-all';
    return button;
}

// Marks a node as just changed for a few seconds.
export function flash(node) {
    if (!node) return;
    if (node.classList.contains('changed')) {
        // Start the fade again rather than letting the earlier one run out.
        for (const animation of node.getAnimations()) animation.currentTime = 0;
    } else {
        node.classList.add('changed');
    }
    clearTimeout(node.flashTimer);
    node.flashTimer = setTimeout(() => node.classList.remove('changed'), HIGHLIGHT_MS);
}
