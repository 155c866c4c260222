// The "Views" menu: a menu button whose menu saves the current view, lists
// the saved views (a click applies one), and opens "Manage views", a dialog
// in which each view can be applied, renamed, made the default, copied as a
// link, watched for new issues and deleted, and all of them exported to or
// imported from a JSON file. The menu follows the menu button pattern
// (arrows, Home/End, Escape and Tab close it, focus returns to the button);
// the dialogs keep the focus inside and give it back when they close.
//
// What it needs from the page comes as options; names and queries from the
// store reach the page only as text.

import { MAX_FILE_BYTES, MAX_NAME_LENGTH, viewLink } from './savedviews.js';
import { closeModal, openModal } from '../../ui/modal.js';
import { elIn } from '../../ui/dom.js';

let made = 0;


function button(doc, text, className = '') {
    const node = elIn(doc, 'button', className, text);
    node.type = 'button';
    return node;
}

const focusables = (root) => Array.from(root.querySelectorAll('button, [href], input, select, textarea, [tabindex]:not([tabindex="-1"])'))
    .filter((node) => !node.disabled && node.offsetParent !== null);

// Tab and Shift+Tab stay in `root`.
function keepFocusIn(root, event) {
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

// A dialog of the page's kind (.modal > .modal-content) appended to body;
// Escape and Tab are handled here, so the page's keys never see them.
function makeDialog(doc, title, onClose) {
    const id = 'views-dialog-' + ++made;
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
            keepFocusIn(content, event);
        } else {
            // The page's single-key shortcuts are not for a dialog's fields.
            event.stopPropagation();
        }
    });
    doc.body.append(modal);
    return { modal, body, heading };
}

// Options:
//   container        where the button and its menu go
//   views            a savedviews.js store
//   currentQuery()   the URL query of what the page shows now
//   stateFromQuery(q), applyView(state)   how a saved view is put in place
//   linkBase()       origin and path of the page (links to a view)
//   watching         optional: watching.js (watchesView, setViewWatched)
//   saveSnapshot()   optional: "Save snapshot", the page as one file
//   fileName         name of an exported file
export function createViewsMenu({
    container, views, currentQuery, stateFromQuery, applyView,
    linkBase = () => window.location.origin + window.location.pathname,
    watching = null, fileName = 'veyra-views.json', saveSnapshot = null,
}) {
    const doc = container.ownerDocument;
    const id = 'views-menu-' + ++made;
    const wrap = elIn(doc, 'div', 'views-menu');
    const trigger = button(doc, 'Views', 'views-button');
    trigger.id = id + '-button';
    trigger.setAttribute('aria-haspopup', 'menu');
    trigger.setAttribute('aria-expanded', 'false');
    trigger.setAttribute('aria-controls', id);
    const menu = elIn(doc, 'ul', 'views-menu-list');
    menu.id = id;
    menu.setAttribute('role', 'menu');
    menu.setAttribute('aria-labelledby', trigger.id);
    menu.hidden = true;
    const status = elIn(doc, 'p', 'visually-hidden');
    status.setAttribute('role', 'status');
    wrap.append(trigger, menu, status);
    container.append(wrap);

    const say = (text) => {
        status.textContent = '';
        status.textContent = text;
    };

    function apply(view) {
        applyView(stateFromQuery(view.query));
        say('View "' + view.name + '" applied');
    }

    // --- the menu

    const items = () => Array.from(menu.querySelectorAll('[role="menuitem"]'));

    function item(text, action, extra) {
        const li = elIn(doc, 'li');
        li.setAttribute('role', 'none');
        const node = button(doc, text, 'views-menu-item');
        node.setAttribute('role', 'menuitem');
        node.tabIndex = -1;
        if (extra) node.append(elIn(doc, 'span', 'views-menu-note', extra));
        node.addEventListener('click', () => {
            closeMenu(false);
            action();
        });
        li.append(node);
        return li;
    }

    function separator() {
        const li = elIn(doc, 'li', 'views-menu-separator');
        li.setAttribute('role', 'separator');
        return li;
    }

    function fillMenu() {
        const list = views.list();
        const entries = [item('Save current view…', () => openSave())];
        if (list.length > 0) {
            entries.push(separator());
            for (const view of list) {
                const notes = [view.isDefault ? 'default' : '', watching && watching.watchesView(view.id) ? 'watched' : ''].filter(Boolean).join(', ');
                entries.push(item(view.name, () => apply(view), notes ? ' (' + notes + ')' : undefined));
            }
        }
        entries.push(separator(), item('Manage views…', () => openManage()), item('Export views', () => exportFile()), item('Import views…', () => chooseFile()));
        if (saveSnapshot) entries.push(separator(), item('Save snapshot', () => saveSnapshot()));
        menu.replaceChildren(...entries);
    }

    function openMenu(focusLast = false) {
        fillMenu();
        menu.hidden = false;
        trigger.setAttribute('aria-expanded', 'true');
        const all = items();
        (focusLast ? all[all.length - 1] : all[0]).focus();
    }

    function closeMenu(refocus = true) {
        if (menu.hidden) return;
        menu.hidden = true;
        trigger.setAttribute('aria-expanded', 'false');
        if (refocus) trigger.focus();
    }

    trigger.addEventListener('click', () => (menu.hidden ? openMenu() : closeMenu()));
    trigger.addEventListener('keydown', (event) => {
        if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
            event.preventDefault();
            openMenu(event.key === 'ArrowUp');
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
        case 'Escape': closeMenu(); break;
        case 'Tab': closeMenu(false); return;
        default: {
            // A letter moves to the next item that starts with it.
            if (event.key.length !== 1 || event.ctrlKey || event.metaKey || event.altKey) return;
            const key = event.key.toLowerCase();
            const next = all.findIndex((node, i) => i > at && node.textContent.trim().toLowerCase().startsWith(key));
            const wrapAround = next >= 0 ? next : all.findIndex((node) => node.textContent.trim().toLowerCase().startsWith(key));
            if (wrapAround >= 0) go(wrapAround);
        }
        }
        event.preventDefault();
        event.stopPropagation();
    });
    doc.addEventListener('pointerdown', (event) => {
        if (!menu.hidden && !wrap.contains(event.target)) closeMenu(false);
    });

    // --- dialogs

    let dialog = null;
    let focusBefore = null;
    let manageList = null;
    let manageMessage = null;

    function closeDialog() {
        if (!dialog) return;
        closeModal(dialog.modal);
        dialog.modal.remove();
        dialog = null;
        manageList = null;
        const target = focusBefore && focusBefore.isConnected ? focusBefore : trigger;
        focusBefore = null;
        target.focus();
    }

    function openDialog(title) {
        if (dialog) closeDialog();
        // From the menu (now closed) the focus goes back to its button.
        const at = doc.activeElement;
        focusBefore = at && at !== doc.body && !menu.contains(at) ? at : trigger;
        dialog = makeDialog(doc, title, closeDialog);
        openModal(dialog.modal);
        return dialog;
    }

    // A form of one name field: "Save view" and "Rename".
    function nameForm(label, value, submitText, onSubmit) {
        const form = elIn(doc, 'form', 'views-name-form');
        const field = elIn(doc, 'label', 'views-field');
        const input = elIn(doc, 'input');
        input.type = 'text';
        input.maxLength = MAX_NAME_LENGTH;
        input.value = value;
        input.autocomplete = 'off';
        field.append(label, input);
        const error = elIn(doc, 'p', 'views-error');
        error.id = 'views-error-' + ++made;
        error.setAttribute('role', 'alert');
        input.setAttribute('aria-describedby', error.id);
        const actions = elIn(doc, 'div', 'views-actions');
        const submit = elIn(doc, 'button', 'views-primary', submitText);
        submit.type = 'submit';
        const cancel = button(doc, 'Cancel');
        cancel.addEventListener('click', closeDialog);
        actions.append(submit, cancel);
        form.append(field, error, actions);
        form.addEventListener('submit', (event) => {
            event.preventDefault();
            const problem = onSubmit(input.value, error);
            if (problem) {
                error.textContent = problem;
                input.setAttribute('aria-invalid', 'true');
                input.focus();
            }
        });
        return { form, input };
    }

    function openSave() {
        const { body } = openDialog('Save view');
        let replacing = null;
        const { form, input } = nameForm('Name', '', 'Save', (name) => {
            const result = views.save(name, currentQuery(), { replace: replacing !== null && replacing === name.trim().toLowerCase() });
            if (result.existing) {
                replacing = name.trim().toLowerCase();
                return result.error + ' Save again to replace it.';
            }
            if (result.error) return result.error;
            closeDialog();
            say('View "' + result.view.name + '" saved');
            return '';
        });
        body.append(elIn(doc, 'p', 'views-hint', 'Keeps the filters, search, sort and list or board shown now, for this workspace, in this browser.'), form);
        input.focus();
    }

    function copyLink(view, row) {
        const link = viewLink(view, linkBase());
        const done = () => showNote(row, 'Link copied.');
        const fallback = () => {
            // No clipboard (a page not served from this machine): the link to copy by hand.
            const field = elIn(doc, 'input', 'views-link');
            field.readOnly = true;
            field.value = link;
            field.setAttribute('aria-label', 'Link to "' + view.name + '"');
            showNote(row, 'Copy the link with Ctrl+C:', field);
            field.focus();
            field.select();
        };
        if (navigator.clipboard && navigator.clipboard.writeText) navigator.clipboard.writeText(link).then(done, fallback);
        else fallback();
    }

    function showNote(row, text, extra) {
        const note = row.querySelector('.views-row-note');
        note.replaceChildren(text, ...(extra ? [' ', extra] : []));
    }

    function manageRow(view) {
        const row = elIn(doc, 'li', 'views-row');
        row.dataset.viewId = view.id;
        const name = elIn(doc, 'span', 'views-row-name', view.name);
        const badges = elIn(doc, 'span', 'views-row-badges');
        if (view.isDefault) badges.append(elIn(doc, 'span', 'views-badge', 'default'));
        if (watching && watching.watchesView(view.id)) badges.append(elIn(doc, 'span', 'views-badge', 'watched'));
        const actions = elIn(doc, 'div', 'views-row-actions');
        actions.setAttribute('role', 'group');
        actions.setAttribute('aria-label', view.name);
        const act = (text, handler, pressed) => {
            const node = button(doc, text, 'views-row-button');
            if (pressed !== undefined) node.setAttribute('aria-pressed', String(pressed));
            node.addEventListener('click', handler);
            actions.append(node);
            return node;
        };
        act('Apply', () => {
            closeDialog();
            apply(view);
        });
        act('Rename', () => renameIn(row, view));
        act('Default', () => {
            const result = views.setDefault(view.isDefault ? null : view.id);
            refreshManage(result.error, view.id, 'Default');
        }, view.isDefault);
        act('Copy link', () => copyLink(view, row));
        if (watching) {
            const on = watching.watchesView(view.id);
            act('Watch', () => {
                const result = watching.setViewWatched(view.id, !on);
                refreshManage(result && result.error, view.id, 'Watch');
            }, on);
        }
        act('Delete', () => confirmDelete(row, view));
        row.append(name, badges, actions, elIn(doc, 'p', 'views-row-note'));
        return row;
    }

    function renameIn(row, view) {
        const { form, input } = nameForm('New name', view.name, 'Rename', (value) => {
            const result = views.rename(view.id, value);
            if (result.error) return result.error;
            refreshManage('', view.id, 'Rename');
            return '';
        });
        form.querySelector('button:not([type="submit"])').replaceWith((() => {
            const cancel = button(doc, 'Cancel');
            cancel.addEventListener('click', () => refreshManage('', view.id, 'Rename'));
            return cancel;
        })());
        row.replaceChildren(form);
        input.focus();
        input.select();
    }

    function confirmDelete(row, view) {
        const question = elIn(doc, 'p', 'views-confirm', 'Delete "' + view.name + '"?');
        const yes = button(doc, 'Delete', 'views-danger');
        const no = button(doc, 'Keep it');
        yes.addEventListener('click', () => {
            const result = views.remove(view.id);
            if (watching) watching.setViewWatched(view.id, false);
            refreshManage(result.error || '', null, null, result.error ? '' : 'View "' + view.name + '" deleted.');
        });
        no.addEventListener('click', () => refreshManage('', view.id, 'Delete'));
        const actions = elIn(doc, 'div', 'views-actions');
        actions.append(yes, no);
        row.replaceChildren(question, actions);
        no.focus();
    }

    // Redraws the list; the focus goes back to `focusText` of `focusId`'s row
    // (or the first control), and `error` or `note` is said.
    function refreshManage(error, focusId, focusText, note = '') {
        if (!manageList) return;
        const list = views.list();
        manageList.replaceChildren(...list.map(manageRow));
        if (list.length === 0) manageList.append(elIn(doc, 'li', 'views-empty', 'No saved views yet. "Save current view…" in the Views menu keeps one.'));
        manageMessage.className = error ? 'views-error' : 'views-note';
        manageMessage.textContent = error || note;
        const row = focusId && manageList.querySelector('[data-view-id="' + CSS.escape(focusId) + '"]');
        const target = row && Array.from(row.querySelectorAll('button')).find((b) => b.textContent === focusText);
        (target || focusables(dialog.modal)[0]).focus();
    }

    function openManage() {
        const { body } = openDialog('Manage views');
        manageList = elIn(doc, 'ul', 'views-rows');
        manageMessage = elIn(doc, 'p', 'views-note');
        manageMessage.setAttribute('role', 'status');
        const foot = elIn(doc, 'div', 'views-actions');
        const exportButton = button(doc, 'Export views');
        exportButton.addEventListener('click', exportFile);
        const importButton = button(doc, 'Import views…');
        importButton.addEventListener('click', chooseFile);
        foot.append(exportButton, importButton);
        body.append(manageList, manageMessage, foot);
        refreshManage('', null, null);
    }

    // Where a result of export or import is said: the open manage dialog, or the status.
    function report(text, isError) {
        if (manageList) refreshManage(isError ? text : '', null, null, isError ? '' : text);
        else if (isError) {
            const { body } = openDialog('Import views');
            const message = elIn(doc, 'p', 'views-error', text);
            message.setAttribute('role', 'alert');
            const ok = button(doc, 'OK', 'views-primary');
            ok.addEventListener('click', closeDialog);
            body.append(message, ok);
            ok.focus();
        } else say(text);
    }

    function exportFile() {
        const blob = new Blob([views.exportText()], { type: 'application/json' });
        const url = URL.createObjectURL(blob);
        const a = elIn(doc, 'a');
        a.href = url;
        a.download = fileName;
        doc.body.append(a);
        a.click();
        a.remove();
        setTimeout(() => URL.revokeObjectURL(url), 0);
        report('Exported ' + views.list().length + ' views to ' + fileName + '.', false);
    }

    const picker = elIn(doc, 'input');
    picker.type = 'file';
    picker.accept = '.json,application/json';
    picker.hidden = true;
    wrap.append(picker);
    picker.addEventListener('change', async () => {
        const file = picker.files && picker.files[0];
        picker.value = '';
        if (!file) return;
        if (file.size > MAX_FILE_BYTES) {
            report('Nothing was imported: the file is larger than ' + MAX_FILE_BYTES / 1024 + ' KiB; a views file is much smaller.', true);
            return;
        }
        let text;
        try {
            text = await file.text();
        } catch (error) {
            report('Nothing was imported: the file could not be read (' + error.message + ').', true);
            return;
        }
        importText(text);
    });

    function chooseFile() {
        picker.click();
    }

    function importText(text) {
        const result = views.importText(text);
        if (result.error) {
            report('Nothing was imported: ' + result.error, true);
            return result;
        }
        const parts = ['Imported ' + result.added + (result.added === 1 ? ' view' : ' views')];
        if (result.skipped > 0) parts.push(result.skipped + ' already kept');
        for (const [from, to] of result.renamed) parts.push('"' + from + '" came in as "' + to + '"');
        report(parts.join('; ') + '.', false);
        return result;
    }

    return {
        element: wrap,
        button: trigger,
        open: openMenu,
        close: closeMenu,
        openSave,
        openManage,
        importText,
        // The default view, put in place: for a page opened without a view in its URL.
        applyDefault() {
            const view = views.defaultView();
            if (view) apply(view);
            return view;
        },
    };
}
