// The command palette: Ctrl+K (⌘K on a Mac) opens a dialog with its own
// input; what is typed is matched fuzzily against the commands the page
// supplies (jump to an issue, switch the list, apply a saved view, …),
// best first. Arrows move through them, Enter runs one, Escape closes and
// gives the focus back to where it was. The input is a combobox that owns
// the listbox of results and points at the active one with
// aria-activedescendant; the focus never leaves the input.
//
// A command: { id, title, group, keywords?, typed?, run() }. `typed`
// commands (one per issue) are offered only once something is typed.

import { rankItems } from '../../rules/fuzzyrank.js';
import { closeModal, openModal } from '../../ui/modal.js';
import { elIn } from '../../ui/dom.js';

export const MAX_RESULTS = 50;

const isMac = () => /Mac|iPhone|iPad/.test((navigator.userAgentData && navigator.userAgentData.platform) || navigator.platform || '');

// The key that opens the palette, as the shortcut help shows it.
export const paletteKeyLabel = () => (isMac() ? '⌘K' : 'Ctrl+K');

// Ctrl+K, or ⌘K on a Mac (where Ctrl+K is the text fields' "delete to the
// end of the line").
export function isPaletteShortcut(event) {
    if (event.altKey || event.shiftKey || String(event.key).toLowerCase() !== 'k') return false;
    return isMac() ? event.metaKey && !event.ctrlKey : event.ctrlKey && !event.metaKey;
}


// `text` with the characters at `positions` in <mark>.
function marked(doc, text, positions) {
    const node = elIn(doc, 'span', 'palette-title');
    const at = new Set(positions);
    let run = '';
    let inMark = false;
    const flush = () => {
        if (run === '') return;
        node.append(inMark ? elIn(doc, 'mark', '', run) : run);
        run = '';
    };
    for (let i = 0; i < text.length; i++) {
        if (at.has(i) !== inMark) {
            flush();
            inMark = !inMark;
        }
        run += text[i];
    }
    flush();
    return node;
}

// `commands()`: the current list, asked for each time the palette opens.
export function createPalette({ commands, doc = document, limit = MAX_RESULTS }) {
    const overlay = elIn(doc, 'div', 'modal palette');
    overlay.setAttribute('role', 'dialog');
    overlay.setAttribute('aria-modal', 'true');
    overlay.setAttribute('aria-label', 'Command palette');
    const box = elIn(doc, 'div', 'palette-box');
    const input = elIn(doc, 'input', 'palette-input');
    input.type = 'text';
    input.autocomplete = 'off';
    input.spellcheck = false;
    input.placeholder = 'Type a command, an issue ID or words of a title';
    input.setAttribute('role', 'combobox');
    input.setAttribute('aria-label', 'Command or issue');
    input.setAttribute('aria-autocomplete', 'list');
    input.setAttribute('aria-expanded', 'true');
    input.id = 'palette-input';
    const list = elIn(doc, 'ul', 'palette-list');
    list.id = 'palette-list';
    list.setAttribute('role', 'listbox');
    list.setAttribute('aria-label', 'Commands');
    input.setAttribute('aria-controls', list.id);
    const empty = elIn(doc, 'p', 'palette-empty', 'Nothing matches.');
    empty.hidden = true;
    const count = elIn(doc, 'p', 'visually-hidden');
    count.setAttribute('role', 'status');
    const help = elIn(doc, 'p', 'palette-help');
    help.setAttribute('aria-hidden', 'true');
    help.append(elIn(doc, 'kbd', '', '↑'), elIn(doc, 'kbd', '', '↓'), ' to move · ', elIn(doc, 'kbd', '', 'Enter'), ' to run · ', elIn(doc, 'kbd', '', 'Esc'), ' to close');
    box.append(input, list, empty, count, help);
    overlay.append(box);
    doc.body.append(overlay);

    let all = [];
    let shown = [];
    let active = -1;
    let focusBefore = null;
    let countTimer = null;

    function setActive(index) {
        const options = list.children;
        if (active >= 0 && options[active]) options[active].setAttribute('aria-selected', 'false');
        active = shown.length === 0 ? -1 : (index + shown.length) % shown.length;
        if (active < 0) {
            input.removeAttribute('aria-activedescendant');
            return;
        }
        const option = options[active];
        option.setAttribute('aria-selected', 'true');
        input.setAttribute('aria-activedescendant', option.id);
        option.scrollIntoView({ block: 'nearest' });
    }

    function render() {
        const query = input.value.trim();
        shown = query === ''
            ? all.filter((c) => !c.typed).slice(0, limit).map((item) => ({ item, positions: [], textIndex: 0 }))
            : rankItems(query, all, (c) => [c.title, c.keywords], limit);
        list.replaceChildren(...shown.map((result, i) => {
            const option = elIn(doc, 'li', 'palette-option');
            option.id = 'palette-option-' + i;
            option.setAttribute('role', 'option');
            option.setAttribute('aria-selected', 'false');
            option.dataset.commandId = result.item.id;
            option.append(marked(doc, result.item.title, result.textIndex === 0 ? result.positions : []));
            if (result.item.group) option.append(elIn(doc, 'span', 'palette-group', result.item.group));
            return option;
        }));
        empty.hidden = shown.length > 0;
        active = -1;
        setActive(0);
        // Said once typing pauses, not per key.
        clearTimeout(countTimer);
        countTimer = setTimeout(() => {
            count.textContent = shown.length === 0 ? 'Nothing matches' : shown.length === 1 ? '1 result' : shown.length + ' results';
        }, 400);
    }

    function run(index) {
        const result = shown[index];
        if (!result) return;
        close();
        result.item.run();
    }

    function open() {
        if (isOpen()) {
            input.select();
            return;
        }
        focusBefore = doc.activeElement;
        all = commands();
        input.value = '';
        count.textContent = '';
        openModal(overlay);
        render();
        input.focus();
    }

    function close() {
        if (!isOpen()) return;
        clearTimeout(countTimer);
        closeModal(overlay);
        const target = focusBefore;
        focusBefore = null;
        if (target && target.isConnected && target !== doc.body) target.focus({ preventScroll: true });
    }

    function isOpen() {
        return overlay.style.display === 'block';
    }

    input.addEventListener('input', render);
    overlay.addEventListener('keydown', (event) => {
        // The page's shortcuts are not for the palette's input.
        event.stopPropagation();
        switch (event.key) {
        case 'ArrowDown':
            event.preventDefault();
            setActive(active + 1);
            break;
        case 'ArrowUp':
            event.preventDefault();
            setActive(active - 1);
            break;
        case 'PageDown':
            event.preventDefault();
            setActive(Math.min(active + 10, shown.length - 1));
            break;
        case 'PageUp':
            event.preventDefault();
            setActive(Math.max(active - 10, 0));
            break;
        case 'Enter':
            event.preventDefault();
            run(active);
            break;
        case 'Escape':
            event.preventDefault();
            close();
            break;
        case 'Tab':
            // Nothing else in the dialog takes the focus.
            event.preventDefault();
            break;
        default:
            if (isPaletteShortcut(event)) {
                event.preventDefault();
                input.select();
            }
        }
    });
    list.addEventListener('click', (event) => {
        const option = event.target instanceof Element ? event.target.closest('[role="option"]') : null;
        if (option) run(Array.prototype.indexOf.call(list.children, option));
    });
    // A click keeps the focus in the input.
    list.addEventListener('mousedown', (event) => event.preventDefault());
    overlay.addEventListener('click', (event) => {
        if (event.target === overlay) close();
    });

    return { open, close, isOpen, element: overlay, input };
}
