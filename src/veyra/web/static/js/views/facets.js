// Filters by type, assignee and label, set by clicking one in a row or card
// and shown as removable chips above the list (what they let through:
// rules/view-predicate.js).

import { $, el } from '../ui/dom.js';
import { FACETS, view } from '../state/view.js';

const CAPTIONS = { type: 'Type', assignee: 'Assignee', label: 'Label' };

// The view's filters with one more, or null when nothing would change.
export function withFacet(kind, value) {
    if (!FACETS.includes(kind) || value === '' || view.facets[kind].includes(value)) return null;
    return { ...view.facets, [kind]: [...view.facets[kind], value] };
}

export function withoutFacet(kind, value) {
    if (!FACETS.includes(kind) || !view.facets[kind].includes(value)) return null;
    return { ...view.facets, [kind]: view.facets[kind].filter((v) => v !== value) };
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
