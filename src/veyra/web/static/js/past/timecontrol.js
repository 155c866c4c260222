// The time control and the banner of a past view, as parts the page places:
// a slider over the history's range, a date-time field (local time), "1 day
// ago" and "1 week ago", and "Now"; the banner says which moment is shown,
// counts the changes that arrived since (they do not move the past view)
// and leads back to now. Each settled choice goes to `onChange(ms)`, null
// for now; dragging the slider only previews its moment. The slider
// reaches what history is held at once and grows as the rest arrives; its
// scale is of how long ago (rules/moment.js), minutes near now, weeks ten
// years back.

import { changeLine, momentWords } from '../rules/changes.js';
import { SPANS, clampMoment, localFieldValue, parseLocalField, sliderMoment, sliderValue } from '../rules/moment.js';
import { dateTimeText } from '../rules/dates.js';
import { el } from '../ui/dom.js';

const STEPS = 1000;


function button(text, className = 'button button-outline') {
    const node = el('button', className, text);
    node.type = 'button';
    return node;
}

// `idPrefix` keeps the ids apart if the page places two.
export function createTimeControl({ onChange, idPrefix = 'time' }) {
    const node = el('section', 'time-control');
    node.setAttribute('aria-label', 'Time travel');
    const slider = el('input', 'time-slider');
    Object.assign(slider, { type: 'range', id: `${idPrefix}-slider`, min: '0', max: String(STEPS), step: '1' });
    const sliderLabel = el('label', 'time-label', 'Moment');
    sliderLabel.htmlFor = slider.id;
    const field = el('input', 'time-field');
    Object.assign(field, { type: 'datetime-local', id: `${idPrefix}-at`, step: '60' });
    const fieldLabel = el('label', 'time-label', 'Date and time');
    fieldLabel.htmlFor = field.id;
    const spans = SPANS.map(([words, ms]) => {
        const b = button(words);
        b.dataset.spanMs = String(ms);
        return b;
    });
    const now = button('Now');
    const row = el('div', 'time-row');
    row.append(...spans, now);
    const sliderBox = el('div', 'time-slider-box');
    sliderBox.append(sliderLabel, slider);
    const fieldBox = el('div', 'time-field-box');
    fieldBox.append(fieldLabel, field);
    const note = el('p', 'time-note');
    note.id = `${idPrefix}-note`;
    slider.setAttribute('aria-describedby', note.id);
    node.append(sliderBox, fieldBox, row, note);

    let state = { range: null, nowMs: Date.now(), atMs: null };
    const fromMs = () => state.range?.fromMs ?? state.nowMs;
    const spoken = (ms) => (ms === null ? `now, ${dateTimeText(state.nowMs, state.nowMs)}` : momentWords(ms, state.nowMs));
    const settle = (ms) => onChange(clampMoment(ms, state.range, state.nowMs));
    const show = (ms) => {
        const shown = ms ?? state.nowMs;
        slider.value = String(sliderValue(shown, fromMs(), state.nowMs, STEPS));
        slider.setAttribute('aria-valuetext', spoken(ms === null ? null : shown));
        field.value = localFieldValue(shown);
    };

    slider.addEventListener('input', () => {
        const ms = sliderMoment(slider.value, fromMs(), state.nowMs, STEPS);
        slider.setAttribute('aria-valuetext', spoken(Number(slider.value) >= STEPS ? null : ms));
        field.value = localFieldValue(ms);
    });
    slider.addEventListener('change', () => {
        settle(Number(slider.value) >= STEPS ? null : sliderMoment(slider.value, fromMs(), state.nowMs, STEPS));
    });
    field.addEventListener('change', () => {
        const ms = parseLocalField(field.value);
        if (ms === null) show(state.atMs);
        else settle(ms);
    });
    for (const b of spans) b.addEventListener('click', () => settle(state.nowMs - Number(b.dataset.spanMs)));
    now.addEventListener('click', () => onChange(null));

    return {
        node,
        // `range` of rollback.historyRange (what the slider reaches, null:
        // nothing to look back at); `atMs` null for now; `note` what the
        // control says of the history still loading.
        update({ range = state.range, nowMs = Date.now(), atMs = null, note: words = '' } = {}) {
            state = { range, nowMs, atMs };
            slider.disabled = !range;
            if (note.textContent !== words) note.textContent = words;
            field.min = range ? localFieldValue(range.fromMs) : '';
            field.max = localFieldValue(nowMs);
            now.disabled = atMs === null;
            show(atMs);
        },
    };
}

// The banner over a past view. `onBack` returns to now; `onCompare`
// (optional) asks what changed from the moment shown to now.
export function createPastBanner({ onBack, onCompare }) {
    const node = el('div', 'past-banner');
    node.setAttribute('role', 'region');
    node.setAttribute('aria-label', 'Past view');
    node.hidden = true;
    const text = el('p', 'past-text');
    const live = el('p', 'past-live');
    live.setAttribute('aria-live', 'polite');
    const note = el('p', 'past-live');
    const back = button('Back to now', 'button past-back');
    back.addEventListener('click', () => onBack());
    node.append(text, note, live);
    if (onCompare) {
        const compare = button('Compare with now', 'button button-outline past-compare');
        compare.addEventListener('click', () => onCompare());
        node.append(compare);
    }
    node.append(back);
    let arrived = [];

    const renderLive = () => {
        live.textContent = arrived.length === 0 ? ''
            : `${arrived.length} ${arrived.length === 1 ? 'change' : 'changes'} since you looked back`;
        live.title = arrived.slice(0, 20).map(changeLine).join('\n');
    };
    return {
        node,
        show(atMs, nowMs = Date.now()) {
            const time = el('time', '', momentWords(atMs, nowMs));
            time.dateTime = new Date(atMs).toISOString();
            text.replaceChildren('Showing the tracker as it was ', time, '.');
            node.hidden = false;
        },
        // What changed in the present while the past is shown (changes.js
        // entries from the list of then to the list of now).
        setArrived(changes) {
            arrived = changes;
            renderLive();
        },
        // A word on what the past view can show ('' for none).
        note(words) {
            if (note.textContent !== words) note.textContent = words;
        },
        hide() {
            node.hidden = true;
            arrived = [];
            renderLive();
        },
    };
}
