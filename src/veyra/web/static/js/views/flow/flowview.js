// The Flow view, as a part the page places: a choice of span (last 30 or
// 90 days, or all) and the four charts (cumulative flow, lead time, time
// from in progress to closed, throughput) for the issues the page's filters
// keep. Without history (a tracker daemon that has none) it says so. Every
// chart counts the same closes (rules/flowseries.js): an issue once, at its
// last close, and a reopened issue only when it was closed again.

import { cumulativeFlowChart, cycleTimeChart, throughputChart } from './plots.js';
import { rangeStart } from '../../rules/flow.js';
import { flowFigures } from '../../rules/flowseries.js';
import { el } from '../../ui/dom.js';

export const FLOW_RANGES = [['30', 'Last 30 days'], ['90', 'Last 90 days'], ['all', 'All']];


// `onRange(range)` when another span is chosen; `idPrefix` names the radios.
export function createFlowView({ onRange, idPrefix = 'flow' }) {
    const node = el('section', 'flow-view');
    node.setAttribute('aria-label', 'Flow');
    const spans = el('fieldset', 'flow-ranges');
    spans.append(el('legend', '', 'Span'));
    const radios = FLOW_RANGES.map(([value, words]) => {
        const radio = el('input');
        Object.assign(radio, { type: 'radio', name: `${idPrefix}-range`, id: `${idPrefix}-range-${value}`, value });
        const label = el('label', 'flow-range', words);
        label.htmlFor = radio.id;
        label.prepend(radio);
        spans.append(label);
        radio.addEventListener('change', () => { if (radio.checked) onRange(value); });
        return radio;
    });
    const note = el('p', 'flow-note');
    const charts = el('div', 'flow-charts');
    node.append(spans, note, charts);

    return {
        node,
        // `history`: { available, rows } of history.js; `predicate`: the
        // page's filters; `nowMs`: the moment shown (a past view's too, with
        // `issues` and rows as of then). `figures`: those of flowFigures,
        // worked out elsewhere (a worker), in place of `history.rows`;
        // `shown`: how many issues the filters keep, when known.
        render({ issues, history, range = '30', nowMs = Date.now(), predicate = () => true, figures = null, shown = null }) {
            for (const radio of radios) radio.checked = radio.value === range;
            if (!history || !history.available) {
                note.textContent = history ? 'Flow needs the tracker\'s history, which this tracker daemon does not keep.' : 'Loading history…';
                charts.replaceChildren();
                return;
            }
            const drawn = figures ?? flowFigures(issues, history.rows, { fromMs: rangeStart(range, issues, nowMs), toMs: nowMs, predicate });
            const count = shown ?? issues.filter(predicate).length;
            note.textContent = `${count} ${count === 1 ? 'issue' : 'issues'} through the filters. `
                + 'Each chart counts a closed issue once, at its last close; a reopened issue counts only once it is closed again.';
            charts.replaceChildren(
                cumulativeFlowChart(drawn.cfd, 'Cumulative flow', { closes: drawn.closed }),
                cycleTimeChart(drawn.lead, 'Lead time (created to closed)'),
                cycleTimeChart(drawn.cycle, 'Cycle time (in progress to closed)', { without: drawn.unstarted }),
                throughputChart(drawn.throughput, `Throughput (closed per ${drawn.unit})`, drawn.unit),
            );
        },

        // The charts stand as they are while new figures are worked out;
        // before any, a word.
        working() {
            if (!charts.firstChild) note.textContent = 'Working out the charts…';
        },
    };
}
