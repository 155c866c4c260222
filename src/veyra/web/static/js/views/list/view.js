// The list (all issues, ready work, the held-up ones) as a view of the
// registry: the table and the cards, which stand wherever no other view is
// put in their place, and j/k through the shown list, long ones included.

import { $ } from '../../ui/dom.js';
import { issueId } from '../../rules/issue.js';
import { indexOfShown, renderIssues, shownIssues } from './list.js';
import { focusTarget, markSelected, rendered, select, selectedId } from './rows.js';
import { renderWindow, topInWindow, visibleContainer, windowed } from './viewport.js';

function move(step) {
    const n = shownIssues.length;
    if (n === 0 || !$('issues-tbody').querySelector('[data-issue-id]') && !$('issues-card-view').querySelector('[data-issue-id]')) return;
    const at = selectedId === null ? -1 : indexOfShown(selectedId);
    const next = at < 0 ? (step > 0 ? 0 : n - 1) : Math.min(Math.max(at + step, 0), n - 1);
    const id = issueId(shownIssues[next]);
    select(id);
    const container = visibleContainer();
    const nodeOf = () => {
        const entry = rendered.get(id);
        return entry && (container.id === 'issues-tbody' ? entry.row : entry.card);
    };
    let node = nodeOf();
    if (windowed && (!node || node.parentNode !== container)) {
        // Off the rendered slice: scroll to where the row lives, then render that slice.
        const listTop = container.getBoundingClientRect().top + window.scrollY;
        window.scrollTo(0, Math.max(0, listTop + topInWindow(container, next) - window.innerHeight / 2));
        renderWindow();
        markSelected();
        node = nodeOf();
    }
    if (!node || node.parentNode !== container) return;
    focusTarget(node).focus({ preventScroll: true });
    node.scrollIntoView({ block: 'nearest' });
}

export const listView = {
    show() {},
    render(state, shown) {
        renderIssues(shown.issues, { total: shown.total, hidden: shown.hidden, query: state.view.search.trim() });
    },
    move,
};
