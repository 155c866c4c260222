// The Flow view, as a part the page places: a choice of span (last 30 or
// 90 days, or all) and the four charts (cumulative flow, lead time, time
// from in progress to closed, throughput) for the issues the page's filters
// keep. Without history (a tracker daemon that has none) it says so.

import { cumulativeFlowChart, cycleTimeChart, throughputChart } from './plots.js';
import { cumulativeFlow, cycleTimes, rangeStart, throughput } from '../../rules/flow.js';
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
        // `issues` and rows as of then).
        render({ issues, history, range = '30', nowMs = Date.now(), predicate = () => true }) {
            for (const radio of radios) radio.checked = radio.value === range;
            if (!history || !history.available) {
                note.textContent = history ? 'Flow needs the tracker\'s history, which this tracker daemon does not keep.' : 'Loading history…';
                charts.replaceChildren();
                return;
            }
            const fromMs = rangeStart(range, issues, nowMs);
            const options = { fromMs, nowMs, predicate };
            const times = cycleTimes(issues, history.rows, options);
            const shown = issues.filter(predicate).length;
            note.textContent = `${shown} ${shown === 1 ? 'issue' : 'issues'} through the filters.`;
            charts.replaceChildren(
                cumulativeFlowChart(cumulativeFlow(issues, history.rows, options)),
                cycleTimeChart(times.lead, 'Lead time (created to closed)'),
                cycleTimeChart(times.work, 'Cycle time (in progress to closed)'),
                throughputChart(throughput(issues, history.rows, options), 'Throughput (closed per week)'),
            );
        },
    };
}
