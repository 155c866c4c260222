// A link to an issue: its URL opens the page with the dialog on it; a plain
// click is taken by the page (the ID travels as data).

import { el } from './dom.js';
import { urlFor } from '../state/url.js';

export function issueLink(id) {
    const link = el('a', 'issue-link', id);
    link.href = urlFor(id);
    link.dataset.issueId = id;
    return link;
}
