// The Flow view, as a part the page places: a choice of span (last 30 or
// 90 days, or all) and the four charts (cumulative flow, lead time, time
// from in progress to closed, throughput) for the issues the page's filters
// keep. Without history (a tracker daemon that has none) it says so. Every
// chart counts the same closes (rules/flowseries.js): an issue once, at its
// last close, and a reopened issue only when it was closed again.

import { cumulativeFlowChart, cycleTimeChart, throughputChart } from './plots.js';
import { cumulativeFlow, rangeStart } from '../../rules/flow.js';
import { flowSeries } from '../../rules/flowseries.js';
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
            const series = flowSeries(issues, history.rows, { fromMs, toMs: nowMs, predicate });
            const shown = issues.filter(predicate).length;
            note.textContent = `${shown} ${shown === 1 ? 'issue' : 'issues'} through the filters. `
                + 'Each chart counts a closed issue once, at its last close; a reopened issue counts only once it is closed again.';
            charts.replaceChildren(
                cumulativeFlowChart(cumulativeFlow(issues, history.rows, { fromMs, nowMs, predicate }), 'Cumulative flow', { closes: series.closes.length }),
                cycleTimeChart(series.lead, 'Lead time (created to closed)'),
                cycleTimeChart(series.cycle, 'Cycle time (in progress to closed)', { without: series.unstarted }),
                throughputChart(series.throughput, `Throughput (closed per ${series.unit})`, series.unit),
            );
        },
    };
}
