// Ticks for a time axis from `fromMs` to `toMs`, in local time: hours on a
// day or so, days up to three months, months up to three years, years
// beyond. When the span crosses a year, every label of a day or month names
// it ("Sep 2016", "23 Sep 2016"), so ten years never read as one. Pure.

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const HOUR_MS = 3600000;
const DAY_MS = 24 * HOUR_MS;

const pad = (n) => String(n).padStart(2, '0');

// The ticks of one unit every `step` of them: [Date] within the span.
function walk(fromMs, toMs, unit, step) {
    const d = new Date(fromMs);
    if (unit === 'hour') d.setMinutes(0, 0, 0);
    else d.setHours(0, 0, 0, 0);
    if (unit === 'month' || unit === 'year') d.setDate(1);
    if (unit === 'year') d.setMonth(0);
    const ticks = [];
    while (d.getTime() <= toMs) {
        const aligned = unit === 'hour' ? d.getHours() % step === 0
            : unit === 'day' ? true
                : unit === 'month' ? d.getMonth() % step === 0
                    : d.getFullYear() % step === 0;
        if (d.getTime() >= fromMs && aligned) ticks.push(new Date(d));
        if (unit === 'hour') d.setHours(d.getHours() + 1);
        else if (unit === 'day') d.setDate(d.getDate() + step);
        else if (unit === 'month') d.setMonth(d.getMonth() + 1);
        else d.setFullYear(d.getFullYear() + 1);
    }
    return ticks;
}

const CHOICES = [
    ['hour', [1, 2, 3, 6, 12], 2 * DAY_MS],
    ['day', [1, 2, 7, 14, 28], 92 * DAY_MS],
    ['month', [1, 2, 3, 6], 3 * 366 * DAY_MS],
    ['year', [1, 2, 5, 10, 20, 50], Infinity],
];

// [{ ms, text }]: at most `most` ticks (at least one unit's worth).
export function timeAxis(fromMs, toMs, { most = 6 } = {}) {
    const span = toMs - fromMs;
    const [unit, steps] = CHOICES.find(([, , upTo]) => span <= upTo);
    let ticks = [];
    for (const step of steps) {
        ticks = walk(fromMs, toMs, unit, step);
        if (ticks.length <= most) break;
    }
    const crossesYear = new Date(fromMs).getFullYear() !== new Date(toMs).getFullYear();
    const year = (d) => (crossesYear ? ` ${d.getFullYear()}` : '');
    const day = (d) => `${d.getDate()} ${MONTHS[d.getMonth()]}${year(d)}`;
    return ticks.map((d) => {
        let text;
        if (unit === 'hour') text = d.getHours() === 0 ? day(d) : `${pad(d.getHours())}:00`;
        else if (unit === 'day') text = day(d);
        else if (unit === 'month') text = `${MONTHS[d.getMonth()]}${year(d)}`;
        else text = String(d.getFullYear());
        return { ms: d.getTime(), text };
    });
}
