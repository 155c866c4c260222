// The keyboard shortcut help dialog.

import { $ } from './dom.js';
import { restoreFocus } from './rows.js';

let focusBeforeShortcuts = null;

export function showShortcuts() {
    const modal = $('shortcuts-modal');
    if (modal.style.display === 'block') return;
    focusBeforeShortcuts = document.activeElement;
    modal.style.display = 'block';
    modal.querySelector('.close').focus();
}

export function closeShortcuts() {
    const modal = $('shortcuts-modal');
    if (modal.style.display !== 'block') return;
    modal.style.display = 'none';
    const target = focusBeforeShortcuts;
    focusBeforeShortcuts = null;
    restoreFocus(target);
}
