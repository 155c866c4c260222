// What the user keeps in this browser, wired into the page: the theme they
// picked, the saved views and their "Views" menu, the watches (a toast, a
// browser notification and the hidden tab's count for a watched change, and
// for nothing else), and the command palette on Ctrl+K (⌘K on a Mac) that
// reaches all of it. Views and watches are kept per workspace.
//
// The hidden tab's title counts watched changes only (status.js puts the
// count before the open issue's name); live reloads no longer speak through
// the list's count: the count is said once the user's own change of the
// view settles, and watched changes through the notifier's throttled voice.

import { $ } from '../ui/dom.js';
import { makeRegion } from '../ui/announcer.js';
import { reloadData } from '../data/api.js';
import { saveSnapshot } from '../data/snapshot-download.js';
import { isLive } from '../data/source.js';
import { changeView, onViewChange, showList } from '../controls.js';
import { setDetailActions, showIssueDetail } from '../dialog/dialog.js';
import { showShortcuts } from '../ui/help.js';
import { createNotifier } from './watch/notifier.js';
import { createPalette, isPaletteShortcut } from './palette/palette.js';
import { issueCommands, pageCommands, savedViewCommands } from './palette/palettecommands.js';
import { createViewStore } from './views/savedviews.js';
import { setHiddenUpdates } from '../ui/status.js';
import { store, subscribe } from '../state/store.js';
import { applyStoredTheme, toggleTheme } from './theme.js';
import { stateFromQuery, urlFor } from '../state/url.js';
import { view } from '../state/view.js';
import { VIEWS } from '../views/registry.js';
import { createViewsMenu } from './views/viewsmenu.js';
import { createWatchStore } from './watch/watches.js';
import { createWatching } from './watch/watching.js';
import { relationsIn } from '../rules/relations.js';
import { withMarks } from '../views/now/marks.js';
import { onTurnedStale } from '../views/now/view.js';

// The count is said once a change of the view (typing in the search) settles.
const COUNT_SETTLE_MS = 800;

// The query of what the page shows now, as a saved view keeps it.
const currentQuery = () => new URL(urlFor(null), window.location.href).search;

// A saved view put in place: one step of history, like any change of the view.
const applyView = (state) => changeView(state);

function speakCounts(notices) {
    const region = makeRegion(notices);
    region.className = 'visually-hidden list-count-voice';
    let timer = null;
    onViewChange(() => {
        clearTimeout(timer);
        timer = setTimeout(() => {
            const count = $('issues-count').textContent;
            if (!count) return;
            const line = document.createElement('p');
            line.textContent = count + '. ' + $('filter-summary').textContent;
            region.replaceChildren(line);
        }, COUNT_SETTLE_MS);
    });
}

// `workspace`: loadWorkspace()'s promise ({ name, path } or null).
export function setUpPersonal(workspace) {
    applyStoredTheme();
    const notices = document.querySelector('.notices');
    speakCounts(notices);
    const notifier = createNotifier({ container: notices, openIssue: (id) => showIssueDetail(id), setTitleCount: setHiddenUpdates });
    document.addEventListener('visibilitychange', () => notifier.onVisibilityChange());
    // Set once the workspace is known.
    let views = null;
    let watching = null;
    let menu = null;
    // A snapshot file changes never: nothing to watch, reload or save again.
    const live = isLive();
    const snapshotOfView = () => saveSnapshot(view.at);

    const palette = createPalette({
        commands: () => [
            ...pageCommands({
                showList, lists: VIEWS, openIssueId: () => view.openIssueId,
                watchesIssue: (id) => watching.watchesIssue(id),
                setIssueWatched: watching && live ? (id, on) => watching.setIssueWatched(id, on) : undefined,
                toggleTheme: () => toggleTheme(), reload: live ? reloadData : undefined, showShortcuts,
                saveSnapshot: live ? snapshotOfView : undefined,
                saveView: menu ? () => menu.openSave() : undefined,
                manageViews: menu ? () => menu.openManage() : undefined,
            }),
            ...(views ? savedViewCommands(views.list(), (saved) => applyView(stateFromQuery(saved.query))) : []),
            ...issueCommands(store.allIssues, (id) => showIssueDetail(id)),
        ],
    });
    // Before the page's own keys, and whatever has the focus (the search too).
    document.addEventListener('keydown', (event) => {
        if (!isPaletteShortcut(event)) return;
        event.preventDefault();
        event.stopPropagation();
        palette.open();
    }, true);

    return workspace.then((ws) => {
        const key = (ws && ws.path) || window.location.origin;
        views = createViewStore({ storage: localStorage, workspace: key });
        const watches = createWatchStore({ storage: localStorage, workspace: key });
        watching = createWatching({ watches, views, notifier, relate: (list) => withMarks(relationsIn(list), list) });
        onTurnedStale((ids) => watching.onTurnedStale(ids, store.allIssues));
        menu = createViewsMenu({
            container: $('views-slot'), views, currentQuery, stateFromQuery, applyView,
            watching: live ? watching : null, saveSnapshot: live ? snapshotOfView : null,
        });
        window.addEventListener('storage', (event) => {
            if (views.concerns(event)) views.notify();
            if (watches.concerns(event)) watches.notify();
        });
        subscribe((state, change) => {
            if (change.arrived === 'all') watching.onIssues(change.previous, state.lists.allIssues, change.hints);
        });
        if (live) setDetailActions((id) => [watching.watchButton(id)]);
        // A page opened without a view of its own shows the default one.
        if (window.location.search === '' && window.location.hash === '') {
            const state = views.defaultView() && stateFromQuery(views.defaultView().query);
            if (state) changeView(state, 'replace');
        }
        return { views, watches, watching, menu, palette };
    });
}
