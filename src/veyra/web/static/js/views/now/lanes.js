// The Now view's parts drawn from the rules: the double claims, a lane per
// actor and the "Waiting on you" lane. Issue text reaches the page as text.

import { el } from '../../ui/dom.js';
import { issueLink } from '../../ui/issue-link.js';
import { actorName, spanWords } from '../../rules/actions.js';

// An issue of a lane: its link and title, then what the lane says of it.
function issueItem(id, title, ...notes) {
    const item = el('li', 'now-issue');
    item.dataset.nowIssue = id;
    const head = el('div', 'now-issue-head');
    head.append(issueLink(id), ' ', el('span', 'now-issue-title', title));
    item.append(head, ...notes);
    return item;
}

function claimItem(claim, nowMs, doubled) {
    const since = claim.sinceMs === null ? 'in progress' : `in progress ${spanWords(nowMs - claim.sinceMs)}`;
    const last = claim.lastChangeMs === null ? '' : ` · last change ${spanWords(nowMs - claim.lastChangeMs)} ago`;
    const notes = [el('p', 'now-issue-times', since + last)];
    const marks = el('p', 'now-marks');
    if (claim.stale) marks.append(el('span', 'now-mark now-mark-stale', 'Stale'));
    if (doubled) marks.append(el('span', 'now-mark now-mark-double', 'Double claim'));
    if (marks.firstChild) notes.unshift(marks);
    const item = issueItem(claim.id, claim.title, ...notes);
    if (claim.stale) item.classList.add('is-stale');
    return item;
}

// A lane: the actor, their last action and what they hold.
export function laneNode(lane, nowMs, doubles) {
    const section = el('section', 'now-lane');
    section.dataset.actor = lane.actor;
    const heading = el('h3', 'now-lane-actor', actorName(lane.actor));
    section.append(heading, el('p', 'now-lane-last', lane.last ? lane.last.text : 'No change in the history held'));
    if (lane.held.length === 0) {
        section.append(el('p', 'now-lane-empty', 'Holds nothing in progress'));
        return section;
    }
    const list = el('ul', 'now-issues');
    list.setAttribute('aria-label', `In progress by ${actorName(lane.actor)}`);
    for (const claim of lane.held) list.append(claimItem(claim, nowMs, doubles.has(claim.id)));
    section.append(list);
    return section;
}

export function waitingLane(me, items) {
    const section = el('section', 'now-lane now-waiting');
    section.dataset.actor = me;
    section.append(el('h3', 'now-lane-actor', 'Waiting on you'));
    if (items.length === 0) {
        section.append(el('p', 'now-lane-empty', `Nothing waits on ${me}`));
        return section;
    }
    const list = el('ul', 'now-issues');
    list.setAttribute('aria-label', 'Waiting on you');
    for (const item of items) list.append(issueItem(item.id, item.title, el('p', 'now-issue-times', item.why)));
    section.append(list);
    return section;
}

// The double claims, most recent first, each linking its issue.
export function doublesNode(flags) {
    const section = el('section', 'now-doubles');
    section.setAttribute('aria-labelledby', 'now-doubles-heading');
    const heading = el('h3', '', 'Double claims');
    heading.id = 'now-doubles-heading';
    const list = el('ul', 'now-double-list');
    for (const flag of flags) {
        const item = el('li', 'now-double');
        item.dataset.issueId = flag.issueId;
        item.append(el('span', 'now-mark now-mark-double', 'Double claim'), ' ', flag.text, ' ', issueLink(flag.issueId));
        list.append(item);
    }
    section.append(heading, list);
    return section;
}
