// A menu button and its menu (the menu button pattern): the arrows, Home
// and End move through the items, a letter to the next item it starts,
// Escape and Tab close it, and the focus returns to the button. `entries()`
// makes the items each time it opens, of `item` and `separator`.

import { elIn } from '../../ui/dom.js';
import { button } from './dialogs.js';

// `buttonClass` is the button's class; `menuClass` starts the menu's
// (-list, -item, -note, -separator).
export function createMenuButton(doc, wrap, { id, caption, buttonClass, menuClass, entries }) {
    const trigger = button(doc, caption, buttonClass);
    trigger.id = id + '-button';
    trigger.setAttribute('aria-haspopup', 'menu');
    trigger.setAttribute('aria-expanded', 'false');
    trigger.setAttribute('aria-controls', id);
    const menu = elIn(doc, 'ul', menuClass + '-list');
    menu.id = id;
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-labelledby', trigger.id);
    menu.hidden = true;
    wrap.append(trigger, menu);

    const items = () => Array.from(menu.querySelectorAll('[role="menuitem"]'));

    function open(focusLast = false) {
        menu.replaceChildren(...entries());
        menu.hidden = false;
        trigger.setAttribute('aria-expanded', 'true');
        const all = items();
        (focusLast ? all[all.length - 1] : all[0]).focus();
    }

    function close(refocus = true) {
        if (menu.hidden) return;
        menu.hidden = true;
        trigger.setAttribute('aria-expanded', 'false');
        if (refocus) trigger.focus();
    }

    function item(text, action, extra) {
        const li = elIn(doc, 'li');
        li.setAttribute('role', 'none');
        const node = button(doc, text, menuClass + '-item');
        node.setAttribute('role', 'menuitem');
        node.tabIndex = -1;
        if (extra) node.append(elIn(doc, 'span', menuClass + '-note', extra));
        node.addEventListener('click', () => {
            close(false);
            action();
        });
        li.append(node);
        return li;
    }

    function separator() {
        const li = elIn(doc, 'li', menuClass + '-separator');
        li.setAttribute('role', 'separator');
        return li;
    }

    // A letter moves to the next item that starts with it (-1: none does);
    // null for a key that is not a letter.
    function byLetter(all, at, event) {
        if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return null;
        const key = event.key.toLowerCase();
        const starts = (node) => node.textContent.trim().toLowerCase().startsWith(key);
        const next = all.findIndex((node, i) => i > at && starts(node));
        return next >= 0 ? next : all.findIndex(starts);
    }

    trigger.addEventListener('click', () => (menu.hidden ? open() : close()));
    trigger.addEventListener('keydown', (event) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
            event.preventDefault();
            open(event.key === 'ArrowUp');
        }
    });
    menu.addEventListener('keydown', (event) => {
        const all = items();
        const at = all.indexOf(doc.activeElement);
        const go = (i) => all[(i + all.length) % all.length].focus();
        switch (event.key) {
        case 'ArrowDown': go(at + 1); break;
        case 'ArrowUp': go(at - 1); break;
        case 'Home': go(0); break;
        case 'End': go(all.length - 1); break;
        case 'Escape': close(); break;
        case 'Tab': close(false); return;
        default: {
            const next = byLetter(all, at, event);
            if (next === null) return;
            if (next >= 0) go(next);
        }
        }
        event.preventDefault();
        event.stopPropagation();
    });
    doc.addEventListener('pointerdown', (event) => {
        if (!menu.hidden && !wrap.contains(event.target)) close(false);
    });

    return { trigger, menu, open, close, item, separator };
}
