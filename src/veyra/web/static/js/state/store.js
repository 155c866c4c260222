// The page's one store. Its state:
//   view     what is shown, as the URL carries it (state/view.js)
//   lists    the lists as received: `allIssues` of /api/issues, unfiltered,
//            and `readyIssues` of /api/ready, each with its "loaded" flag
//   moment   the moment shown: the list as it was then, or null for now
//   history  the tracker's history as the page holds it (data/history.js)
//   title    what the tab's title names: the open issue, changes missed
// A change goes through `dispatch`; every subscriber is then told once, in
// the order they subscribed, with the state and what the change was, each
// whether or not one before it failed. What
// is in view is a selector over the state, worked out once per change.

import { view } from './view.js';

export const store = {
    allIssues: [],
    issuesLoaded: false,
    readyIssues: [],
    readyLoaded: false,
};

const state = {
    view,
    lists: store,
    moment: { list: null, from: null, atMs: null, pending: false, failed: '' },
    history: null,
    title: { subject: '', hidden: 0 },
};

const subscribers = [];
let version = 0;

// `change`: { view?, lists?, moment?, title?, history?, ...what subscribers
// read of it (`entry`: how the URL takes a change of the view) }.
export function dispatch(change) {
    for (const part of ['view', 'lists', 'moment', 'title']) {
        if (change[part]) Object.assign(state[part], change[part]);
    }
    if (change.history) state.history = change.history;
    version++;
    for (const subscriber of subscribers) {
        // One part of the page that fails (a description it cannot format, a
        // graph it cannot draw) stops neither the others nor the load that
        // brought the change, which would take it for the daemon's failure.
        try {
            subscriber(state, change);
        } catch (error) {
            console.error('Error showing a change:', error);
        }
    }
}

// A subscriber's own share of the change being dispatched (the moment a
// change of the view rolls back to), written before the subscribers after
// it read the state.
export function contribute(part, values) {
    Object.assign(state[part], values);
    version++;
}

// Returns the function that ends the subscription.
export function subscribe(subscriber) {
    subscribers.push(subscriber);
    return () => {
        const at = subscribers.indexOf(subscriber);
        if (at >= 0) subscribers.splice(at, 1);
    };
}

export const pageState = () => state;

// A selector of the state, worked out at most once per change.
export function selector(compute) {
    let seen = -1;
    let value;
    return () => {
        if (seen !== version) {
            seen = version;
            value = compute(state);
        }
        return value;
    };
}
