// The keyboard shortcut help dialog.

import { $ } from './dom.js';
import { closeModal, openModal } from './modal.js';
import { restoreFocus } from '../views/list/rows.js';

let focusBeforeShortcuts = null;

export function showShortcuts() {
    const modal = $('shortcuts-modal');
    if (modal.style.display === 'block') return;
    focusBeforeShortcuts = document.activeElement;
    openModal(modal);
    modal.querySelector('.close').focus();
}

export function closeShortcuts() {
    const modal = $('shortcuts-modal');
    if (modal.style.display !== 'block') return;
    closeModal(modal);
    const target = focusBeforeShortcuts;
    focusBeforeShortcuts = null;
    restoreFocus(target);
}
