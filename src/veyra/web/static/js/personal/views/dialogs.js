// The Views menu's dialogs, of the page's kind (.modal > .modal-content,
// appended to body): one open at a time, Escape and Tab handled here (so
// the page's keys never see them), the focus kept inside and given back
// where it was (or to the menu's button) when it closes.

import { elIn } from '../../ui/dom.js';
import { closeModal, firstFocusable, openModal, trapFocus } from '../../ui/modal.js';

let made = 0;
export const nextId = () => ++made;

export function button(doc, text, className = '') {
    const node = elIn(doc, 'button', className, text);
    node.type = 'button';
    return node;
}

function makeDialog(doc, title, onClose) {
    const id = 'views-dialog-' + nextId();
    const modal = elIn(doc, 'div', 'modal views-dialog');
    modal.setAttribute('role', 'dialog');
    modal.setAttribute('aria-modal', 'true');
    modal.setAttribute('aria-labelledby', id + '-title');
    const content = elIn(doc, 'div', 'modal-content modal-narrow');
    const close = button(doc, '×', 'close');
    close.setAttribute('aria-label', 'Close');
    const heading = elIn(doc, 'h2', '', title);
    heading.id = id + '-title';
    const body = elIn(doc, 'div', 'views-dialog-body');
    content.append(close, heading, body);
    modal.append(content);
    close.addEventListener('click', onClose);
    modal.addEventListener('click', (event) => {
        if (event.target === modal) onClose();
    });
    modal.addEventListener('keydown', (event) => {
        if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            onClose();
        } else if (event.key === 'Tab') {
            event.stopPropagation();
            trapFocus(content, event);
        } else {
            // The page's single-key shortcuts are not for a dialog's fields.
            event.stopPropagation();
        }
    });
    doc.body.append(modal);
    return { modal, body, heading };
}

// `fallback`: where the focus goes when it came from nowhere better (the
// menu's button); `fromMenu(node)`: whether it came from the menu, now closed.
// `onClose()`: told when a dialog closes.
export function createDialogs(doc, { fallback, fromMenu, onClose = () => {} }) {
    let dialog = null;
    let focusBefore = null;

    function close() {
        if (!dialog) return;
        closeModal(dialog.modal);
        dialog.modal.remove();
        dialog = null;
        onClose();
        const target = focusBefore && focusBefore.isConnected ? focusBefore : fallback;
        focusBefore = null;
        target.focus();
    }

    // { modal, body, heading } of a new dialog, in place of any open one.
    function open(title) {
        if (dialog) close();
        const at = doc.activeElement;
        focusBefore = at && at !== doc.body && !fromMenu(at) ? at : fallback;
        dialog = makeDialog(doc, title, close);
        openModal(dialog.modal);
        return dialog;
    }

    // A dialog that says `text` went wrong, with its OK.
    function alert(title, text) {
        const { body } = open(title);
        const message = elIn(doc, 'p', 'views-error', text);
        message.setAttribute('role', 'alert');
        const ok = button(doc, 'OK', 'views-primary');
        ok.addEventListener('click', close);
        body.append(message, ok);
        ok.focus();
    }

    // A form of one name field ("Save view", "Rename"): `onSubmit(value)`
    // returns what is wrong with it, or '' when it was taken.
    function nameForm(label, value, submitText, maxLength, onSubmit) {
        const form = elIn(doc, 'form', 'views-name-form');
        const field = elIn(doc, 'label', 'views-field');
        const input = elIn(doc, 'input');
        input.type = 'text';
        input.maxLength = maxLength;
        input.value = value;
        input.autocomplete = 'off';
        field.append(label, input);
        const error = elIn(doc, 'p', 'views-error');
        error.id = 'views-error-' + nextId();
        error.setAttribute('role', 'alert');
        input.setAttribute('aria-describedby', error.id);
        const actions = elIn(doc, 'div', 'views-actions');
        const submit = elIn(doc, 'button', 'views-primary', submitText);
        submit.type = 'submit';
        const cancel = button(doc, 'Cancel');
        cancel.addEventListener('click', close);
        actions.append(submit, cancel);
        form.append(field, error, actions);
        form.addEventListener('submit', (event) => {
            event.preventDefault();
            const problem = onSubmit(input.value);
            if (problem) {
                error.textContent = problem;
                input.setAttribute('aria-invalid', 'true');
                input.focus();
            }
        });
        return { form, input };
    }

    return {
        open, close, alert, nameForm,
        // The first control of the open dialog, for the focus.
        firstControl: () => dialog && firstFocusable(dialog.modal),
    };
}
