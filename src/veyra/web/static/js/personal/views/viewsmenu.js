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

import { MAX_NAME_LENGTH } from './savedviews.js';
import { elIn } from '../../ui/dom.js';
import { createDialogs, nextId } from './dialogs.js';
import { createManage } from './manage.js';
import { createMenuButton } from './menu-button.js';
import { createViewsFile } from './views-file.js';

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
    const wrap = elIn(doc, 'div', 'views-menu');
    const menu = createMenuButton(doc, wrap, {
        id: 'views-menu-' + nextId(), caption: 'Views', buttonClass: 'views-button', menuClass: 'views-menu', entries: menuEntries,
    });
    const status = elIn(doc, 'p', 'visually-hidden');
    status.setAttribute('role', 'status');
    wrap.append(status);
    container.append(wrap);

    const say = (text) => {
        status.textContent = '';
        status.textContent = text;
    };

    function apply(view) {
        applyView(stateFromQuery(view.query));
        say('View "' + view.name + '" applied');
    }

    const dialogs = createDialogs(doc, { fallback: menu.trigger, fromMenu: (node) => menu.menu.contains(node), onClose: () => manage.closed() });
    // Where a result of export or import is said: the open manage dialog, or the status.
    const report = (text, isError) => {
        if (manage.isOpen()) manage.report(text, isError);
        else if (isError) dialogs.alert('Import views', text);
        else say(text);
    };
    const file = createViewsFile({ doc, wrap, views, fileName, report });
    const manage = createManage({ doc, views, watching, dialogs, apply, linkBase, file });

    function menuEntries() {
        const entries = [menu.item('Save current view…', () => openSave())];
        const list = views.list();
        if (list.length > 0) {
            entries.push(menu.separator());
            for (const view of list) {
                const notes = [view.isDefault ? 'default' : '', watching && watching.watchesView(view.id) ? 'watched' : ''].filter(Boolean).join(', ');
                entries.push(menu.item(view.name, () => apply(view), notes ? ' (' + notes + ')' : undefined));
            }
        }
        entries.push(menu.separator(), menu.item('Manage views…', () => manage.open()),
            menu.item('Export views', () => file.exportFile()), menu.item('Import views…', () => file.chooseFile()));
        if (saveSnapshot) entries.push(menu.separator(), menu.item('Save snapshot', () => saveSnapshot()));
        return entries;
    }

    function openSave() {
        const { body } = dialogs.open('Save view');
        let replacing = null;
        const { form, input } = dialogs.nameForm('Name', '', 'Save', MAX_NAME_LENGTH, (name) => {
            const result = views.save(name, currentQuery(), { replace: replacing !== null && replacing === name.trim().toLowerCase() });
            if (result.existing) {
                replacing = name.trim().toLowerCase();
                return result.error + ' Save again to replace it.';
            }
            if (result.error) return result.error;
            dialogs.close();
            say('View "' + result.view.name + '" saved');
            return '';
        });
        body.append(elIn(doc, 'p', 'views-hint', 'Keeps the filters, search, sort and list or board shown now, for this workspace, in this browser.'), form);
        input.focus();
    }

    return {
        element: wrap,
        button: menu.trigger,
        open: menu.open,
        close: menu.close,
        openSave,
        openManage: manage.open,
        importText: file.importText,
        // The default view, put in place: for a page opened without a view in its URL.
        applyDefault() {
            const view = views.defaultView();
            if (view) apply(view);
            return view;
        },
    };
}
