// Beside and below the drawing: the critical path and blocking cycles in
// words, what unblocks the most, and the list of the same issues for screen
// readers and narrow screens. The list keeps its items: a redraw rewrites
// the text of those that changed and puts them in order again only when
// the order changed.

import { ARROW } from '../../rules/graph-model.js';
import { display, statusWords } from '../../rules/issue.js';
import { el } from '../../ui/dom.js';
import { button } from './frame.js';

function listText(graph, id, d) {
    const parts = [`${d.title}. ${statusWords(d.status)}, P${d.priority}.`];
    const waits = graph.waitsOn.get(id), blocks = graph.waitedOnBy.get(id);
    const parents = graph.parentsOf.get(id), children = graph.childrenOf.get(id);
    if (waits) parts.push(`Waits on ${waits.join(', ')}.`);
    if (blocks) parts.push(`Blocks ${blocks.join(', ')}.`);
    if (parents) parts.push(`Part of ${parents.join(', ')}.`);
    if (children) parts.push(`Holds ${children.join(', ')}.`);
    return ' ' + parts.join(' ');
}

// `dom`: the frame (frame.js).
export function createSide(dom) {
    const listItems = new Map(); // id -> { item, text }
    let listOrder = '';

    // The critical path's sentence with each ID a link to its node.
    function writeCritical({ text, ids }) {
        const at = ids.length > 0 ? text.lastIndexOf(ids.join(ARROW)) : -1;
        if (at < 0) {
            dom.critical.textContent = text;
            return;
        }
        const parts = [text.slice(0, at)];
        ids.forEach((id, i) => {
            const link = button('link-button graph-ranked', id);
            link.dataset.graphId = id;
            parts.push(...(i > 0 ? [ARROW] : []), link);
        });
        dom.critical.replaceChildren(...parts);
    }

    function writeSummary(analysis, graph) {
        writeCritical(analysis.critical);
        dom.cycles.replaceChildren(...analysis.cycles.map((c) => el('li', 'graph-cycle', `${c.text}. It is left out of the critical path.`)));
        dom.cycles.hidden = analysis.cycles.length === 0;
        dom.ranking.replaceChildren(...analysis.unblocks.map(({ id, count }) => {
            const item = el('li');
            const link = button('link-button graph-ranked', id);
            link.dataset.graphId = id;
            item.append(link, ` ${count === 1 ? '1 waiting' : `${count} waiting`}`);
            return item;
        }));
        if (analysis.unblocks.length === 0) dom.ranking.append(el('li', 'graph-none', analysis.pending ? 'Working it out…' : 'Nothing waits on an open issue.'));
        const links = graph.blocks.length + graph.children.length;
        dom.picture.setAttribute('aria-label', `Dependency graph: ${graph.nodes.size} issues, ${links} links`);
    }

    function writeList(graph) {
        for (const [id, issue] of graph.nodes) {
            const d = display(issue);
            const text = listText(graph, id, d);
            const entry = listItems.get(id);
            if (!entry) {
                const item = el('li', 'graph-list-item');
                const open = button('link-button', d.id);
                open.dataset.graphId = id;
                item.append(open, text);
                listItems.set(id, { item, text });
            } else if (entry.text !== text) {
                entry.text = text;
                entry.item.lastChild.textContent = text;
            }
        }
        for (const id of listItems.keys()) if (!graph.nodes.has(id)) listItems.delete(id);
        const order = [...graph.nodes.keys()].join('\n');
        if (order !== listOrder) {
            listOrder = order;
            dom.list.replaceChildren(...[...graph.nodes.keys()].map((id) => listItems.get(id).item));
        }
    }

    return { writeSummary, writeList };
}
