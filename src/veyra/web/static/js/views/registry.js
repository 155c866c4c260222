// The views the page shows in place of each other, one line each: the name
// the URL carries (view=...), the label of its button, and the view, which
// is { show(on), render(state, shown), move(step) }: `show` puts it in place
// or out of the way, `render` draws what the filters show
// (rules/view-predicate.js) for the state, `move` takes j/k.
//
// A new view is a folder beside these and a line here. Its button
// (`view-<name>`, labelled as here, in this order) is written in index.html,
// so that the first paint has the whole toolbar; a node test holds the two
// to each other. The URL accepts these names and no others.

import { boardView } from './board/board.js';
import { flowView } from './flow/view.js';
import { graphView } from './graph/graph-page.js';
import { listView } from './list/view.js';
import { nowView } from './now/view.js';

export const VIEWS = [
    { name: 'all', label: 'All issues', view: listView },
    { name: 'ready', label: 'Ready work', view: listView },
    { name: 'blocked', label: 'Held up', view: listView },
    { name: 'board', label: 'Board', view: boardView },
    { name: 'graph', label: 'Graph', view: graphView },
    { name: 'flow', label: 'Flow', view: flowView },
    { name: 'now', label: 'Now', view: nowView },
];

export const VIEW_NAMES = VIEWS.map((line) => line.name);

const byName = new Map(VIEWS.map((line) => [line.name, line.view]));

export const viewFor = (name) => byName.get(name) ?? VIEWS[0].view;

// Each view once (the list serves three names).
export const allViews = () => [...new Set(byName.values())];
