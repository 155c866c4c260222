// Filters by type, assignee and label, set by clicking one in a row or card
// and shown as removable chips above the list. Within a kind any chosen
// value lets an issue through (it has one type and one assignee); across
// kinds all must.

import { $, el } from './dom.js';
import { assigneeOf, typeOf } from './issue.js';
import { FACETS, view } from './view.js';

const CAPTIONS = { type: 'Type', assignee: 'Assignee', label: 'Label' };

export function facetsPass(issue) {
    const { type, assignee, label } = view.facets;
    if (type.length > 0 && !type.includes(typeOf(issue))) return false;
    if (assignee.length > 0 && !assignee.includes(assigneeOf(issue))) return false;
    if (label.length > 0 && !(Array.isArray(issue.labels) && issue.labels.some((l) => label.includes(String(l))))) return false;
    return true;
}

// False when nothing changed.
export function addFacet(kind, value) {
    if (!FACETS.includes(kind) || value === '' || view.facets[kind].includes(value)) return false;
    view.facets[kind] = [...view.facets[kind], value];
    return true;
}

export function removeFacet(kind, value) {
    if (!FACETS.includes(kind)) return false;
    const before = view.facets[kind].length;
    view.facets[kind] = view.facets[kind].filter((v) => v !== value);
    return view.facets[kind].length !== before;
}

export function renderFacetChips() {
    const box = $('active-filters');
    const chips = [];
    for (const kind of FACETS) {
        for (const value of view.facets[kind]) {
            const chip = el('button', 'filter-chip');
            chip.type = 'button';
            chip.dataset.removeFacet = kind;
            chip.dataset.value = value;
            chip.setAttribute('aria-label', 'Remove the filter ' + CAPTIONS[kind] + ': ' + value);
            chip.append(el('span', 'filter-chip-kind', CAPTIONS[kind] + ':'), ' ', el('span', 'filter-chip-value', value), el('span', 'filter-chip-x', '×'));
            chip.lastChild.setAttribute('aria-hidden', 'true');
            chips.push(chip);
        }
    }
    box.replaceChildren(...chips);
}
