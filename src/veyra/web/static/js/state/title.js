// The tab's title, a subscriber of the store: the watched changes told
// while the tab was hidden, the issue open in the dialog, the page's name.

const BASE_TITLE = 'vx monitor - Issue Tracker';

export function titleOf({ subject, hidden }) {
    return (hidden > 0 ? '(' + hidden + ') ' : '') + (subject ? subject + ' - ' : '') + BASE_TITLE;
}

export function renderTitle(state, change) {
    if (!change.title) return;
    const title = titleOf(state.title);
    if (document.title !== title) document.title = title;
}
