// "Manage views": each saved view can be applied, renamed, made the default,
// copied as a link, watched for new issues and deleted; all of them
// exported and imported (the buttons of views-file.js).

import { elIn } from '../../ui/dom.js';
import { MAX_NAME_LENGTH, viewLink } from './savedviews.js';
import { button } from './dialogs.js';

// `dialogs`: dialogs.js; `apply(view)` puts a view in place; `file`:
// { exportFile, chooseFile }; `watching` may be null.
export function createManage({ doc, views, watching, dialogs, apply, linkBase, file }) {
    let list = null;
    let message = null;

    function showNote(row, text, extra) {
        const note = row.querySelector('.views-row-note');
        note.replaceChildren(text, ...(extra ? [' ', extra] : []));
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

    function rowActions(row, view) {
        const actions = elIn(doc, 'div', 'views-row-actions');
        actions.setAttribute('role', 'group');
        actions.setAttribute('aria-label', view.name);
        const act = (text, handler, pressed) => {
            const node = button(doc, text, 'views-row-button');
            if (pressed !== undefined) node.setAttribute('aria-pressed', String(pressed));
            node.addEventListener('click', handler);
            actions.append(node);
        };
        act('Apply', () => {
            dialogs.close();
            apply(view);
        });
        act('Rename', () => renameIn(row, view));
        act('Default', () => {
            const result = views.setDefault(view.isDefault ? null : view.id);
            refresh(result.error, view.id, 'Default');
        }, view.isDefault);
        act('Copy link', () => copyLink(view, row));
        if (watching) {
            const on = watching.watchesView(view.id);
            act('Watch', () => {
                const result = watching.setViewWatched(view.id, !on);
                refresh(result && result.error, view.id, 'Watch');
            }, on);
            // A watched view tells the issues that come into it; this also
            // tells the changes to those already in it.
            if (on && watching.tellsChangesIn) {
                const changes = watching.tellsChangesIn(view.id);
                act('Also tell changes', () => {
                    const result = watching.setViewChanges(view.id, !changes);
                    refresh(result && result.error, view.id, 'Also tell changes');
                }, changes);
            }
        }
        act('Delete', () => confirmDelete(row, view));
        return actions;
    }

    function rowFor(view) {
        const row = elIn(doc, 'li', 'views-row');
        row.dataset.viewId = view.id;
        const badges = elIn(doc, 'span', 'views-row-badges');
        if (view.isDefault) badges.append(elIn(doc, 'span', 'views-badge', 'default'));
        if (watching && watching.watchesView(view.id)) badges.append(elIn(doc, 'span', 'views-badge', 'watched'));
        row.append(elIn(doc, 'span', 'views-row-name', view.name), badges, rowActions(row, view), elIn(doc, 'p', 'views-row-note'));
        return row;
    }

    function renameIn(row, view) {
        const { form, input } = dialogs.nameForm('New name', view.name, 'Rename', MAX_NAME_LENGTH, (value) => {
            const result = views.rename(view.id, value);
            if (result.error) return result.error;
            refresh('', view.id, 'Rename');
            return '';
        });
        // Cancel gives the row back rather than closing the dialog.
        const cancel = button(doc, 'Cancel');
        cancel.addEventListener('click', () => refresh('', view.id, 'Rename'));
        form.querySelector('button:not([type="submit"])').replaceWith(cancel);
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
            refresh(result.error || '', null, null, result.error ? '' : 'View "' + view.name + '" deleted.');
        });
        no.addEventListener('click', () => refresh('', view.id, 'Delete'));
        const actions = elIn(doc, 'div', 'views-actions');
        actions.append(yes, no);
        row.replaceChildren(question, actions);
        no.focus();
    }

    // Redraws the list; the focus goes back to `focusText` of `focusId`'s row
    // (or the first control), and `error` or `note` is said.
    function refresh(error, focusId, focusText, note = '') {
        if (!list) return;
        const all = views.list();
        list.replaceChildren(...all.map(rowFor));
        if (all.length === 0) list.append(elIn(doc, 'li', 'views-empty', 'No saved views yet. "Save current view…" in the Views menu keeps one.'));
        message.className = error ? 'views-error' : 'views-note';
        message.textContent = error || note;
        const row = focusId && list.querySelector('[data-view-id="' + CSS.escape(focusId) + '"]');
        const target = row && Array.from(row.querySelectorAll('button')).find((b) => b.textContent === focusText);
        (target || dialogs.firstControl()).focus();
    }

    function open() {
        const { body } = dialogs.open('Manage views');
        list = elIn(doc, 'ul', 'views-rows');
        message = elIn(doc, 'p', 'views-note');
        message.setAttribute('role', 'status');
        const foot = elIn(doc, 'div', 'views-actions');
        const exportButton = button(doc, 'Export views');
        exportButton.addEventListener('click', file.exportFile);
        const importButton = button(doc, 'Import views…');
        importButton.addEventListener('click', file.chooseFile);
        foot.append(exportButton, importButton);
        body.append(list, message, foot);
        refresh('', null, null);
    }

    return {
        open,
        isOpen: () => list !== null,
        // Told when the dialog closes.
        closed() {
            list = null;
        },
        // A result of export or import, said in the open dialog.
        report: (text, isError) => refresh(isError ? text : '', null, null, isError ? '' : text),
    };
}
