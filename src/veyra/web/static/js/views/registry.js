// The views the page shows in place of each other, by the name the URL
// carries (view=...). Each is { show(on), render(state, shown), move(step) }:
// `show` puts it in place or out of the way, `render` draws what the
// filters show (rules/view-predicate.js) for the state, `move` takes j/k.
// A new view is a folder beside these and a line here.

import { boardView } from './board/board.js';
import { flowView } from './flow/view.js';
import { graphView } from './graph/graph-page.js';
import { listView } from './list/view.js';
import { nowView } from './now/view.js';

const VIEWS = {
    all: listView,
    ready: listView,
    blocked: listView,
    board: boardView,
    graph: graphView,
    flow: flowView,
    now: nowView,
};

export const viewFor = (name) => VIEWS[name] ?? VIEWS.all;

// Each view once (the list serves three names).
export const allViews = () => [...new Set(Object.values(VIEWS))];
