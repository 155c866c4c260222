// The moment a past view shows, as the URL carries it (?at=, RFC 3339) and
// as the time control sets it (a date-time field in local time, "1 day
// ago", a slider over the history's range). Pure.

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;
const LOCAL = /^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2}))?$/;

// Whether the parts name a real day and time (no 30 February, no 24:00).
function real(year, month, day, hour, minute, second) {
    const d = new Date(Date.UTC(year, month - 1, day, hour, minute, second));
    return d.getUTCFullYear() === year && d.getUTCMonth() === month - 1 && d.getUTCDate() === day
        && hour < 24 && minute < 60 && second < 60;
}

// ?at= text -> milliseconds since 1970, or null when it is no RFC 3339 time.
export function parseAt(text) {
    const m = RFC3339.exec(String(text ?? '').trim());
    if (!m) return null;
    const [year, month, day, hour, minute, second] = m.slice(1, 7).map(Number);
    if (!real(year, month, day, hour, minute, second)) return null;
    const ms = Date.parse(m[0].replace(' ', 'T'));
    return Number.isNaN(ms) ? null : ms;
}

// Milliseconds -> ?at= text, in UTC to the second ("2026-12-20T17:40:00Z").
export const formatAt = (ms) => new Date(Math.floor(ms / 1000) * 1000).toISOString().replace('.000Z', 'Z');

const pad = (n) => String(n).padStart(2, '0');

// For <input type="datetime-local">: local time to the minute.
export function localFieldValue(ms) {
    const d = new Date(ms);
    return `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}T${pad(d.getHours())}:${pad(d.getMinutes())}`;
}

// The field's value (local time) -> milliseconds, or null.
export function parseLocalField(text) {
    const m = LOCAL.exec(String(text ?? ''));
    if (!m) return null;
    const [year, month, day, hour, minute, second = 0] = m.slice(1).map((v) => Number(v ?? 0));
    if (!real(year, month, day, hour, minute, second)) return null;
    return new Date(year, month - 1, day, hour, minute, second).getTime();
}

// The shortcuts beside the field.
export const SPANS = [['1 day ago', 86400000], ['1 week ago', 7 * 86400000]];

// A moment kept inside what history covers: before its first row nothing
// existed to show, after now there is nothing to look back at. null: now.
export function clampMoment(ms, range, nowMs = Date.now()) {
    if (ms === null || ms >= nowMs) return null;
    if (range && ms < range.fromMs) return range.fromMs;
    return ms;
}

// The slider: a position 0..steps over [fromMs, nowMs] and back, on a scale
// of how long ago: each step back is a little longer than the one before,
// so that near now a step is under a minute and ten years back a few days.
// `base` is the ratio of the whole span to an hour (at least 2).
const HOUR_MS = 3600000;
const scaleBase = (span) => Math.max(2, span / HOUR_MS);

export function sliderValue(ms, fromMs, nowMs, steps = 1000) {
    const span = nowMs - fromMs;
    if (span <= 0) return steps;
    const age = Math.min(span, Math.max(0, nowMs - ms));
    const base = scaleBase(span);
    return Math.round(steps - (steps * Math.log1p((age * (base - 1)) / span)) / Math.log(base));
}

export function sliderMoment(value, fromMs, nowMs, steps = 1000) {
    const span = nowMs - fromMs;
    if (span <= 0) return nowMs;
    const base = scaleBase(span);
    const back = Math.min(steps, Math.max(0, steps - Number(value))) / steps;
    return Math.round(nowMs - (span * Math.expm1(back * Math.log(base))) / (base - 1));
}
