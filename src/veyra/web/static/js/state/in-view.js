// What is in view, read from the store: the lists of the moment shown (the
// past one while a moment is chosen and rolled back, else the lists as
// received) and the relations within them, which the dialog, the timeline,
// the statistics and the filters all read, so that a past view never mixes
// in the present.

import { relationsIn } from '../rules/relations.js';
import { pageState, selector } from './store.js';

const readyOfPast = new WeakMap();

// { all, ready, past: whether they are the moment's, atMs: the moment they
// are of (while a newer one is worked out, the one before), waiting: a
// past view whose lists are still being rolled back (nothing of now stands
// in), failed: why a past view's lists could not be had (they are then
// empty) }
const NONE = [];
export const listsInView = selector((state) => {
    const { view, lists, moment } = state;
    if (view.at !== null && moment.failed) return { all: NONE, ready: NONE, past: true, waiting: false, failed: moment.failed };
    if (view.at !== null && moment.list) {
        let ready = readyOfPast.get(moment.list);
        if (!ready) {
            ready = moment.list.filter(relationsIn(moment.list).isReady);
            readyOfPast.set(moment.list, ready);
        }
        return { all: moment.list, ready, past: true, atMs: moment.atMs ?? view.at, waiting: false, failed: '' };
    }
    return { all: lists.allIssues, ready: lists.readyIssues, past: false, waiting: view.at !== null && moment.pending, failed: '' };
});

export const listInView = () => listsInView().all;
export const relationsInView = () => relationsIn(listInView());
export const knownIssue = (id) => relationsInView().knownIssue(id);

// Whether the list in view has arrived (a past one is there once rolled back).
export function listLoaded(list) {
    const { lists, view } = pageState();
    if (listsInView().past) return true;
    if (view.at !== null && pageState().moment.pending) return false;
    return list === 'ready' ? lists.readyLoaded : lists.issuesLoaded;
}
