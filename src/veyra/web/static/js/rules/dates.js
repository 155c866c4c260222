// The page's one way of writing a date: "22 Oct 2018, 14:26", the year
// only when it is not this year's ("3 Jan, 06:55"); days alone as
// "22 Oct 2018". Local time. Pure.

export const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

const pad = (n) => String(n).padStart(2, '0');

export const clockText = (ms) => {
    const d = new Date(ms);
    return `${pad(d.getHours())}:${pad(d.getMinutes())}`;
};

// "22 Oct 2018" ("22 Oct" in this year); `year` forces or drops the year.
export function dayText(ms, nowMs = Date.now(), year = null) {
    const d = new Date(ms);
    const withYear = year ?? d.getFullYear() !== new Date(nowMs).getFullYear();
    return `${d.getDate()} ${MONTHS[d.getMonth()]}${withYear ? ` ${d.getFullYear()}` : ''}`;
}

// "22 Oct 2018, 14:26"; '' for a time that cannot be read.
export function dateTimeText(ms, nowMs = Date.now()) {
    if (!Number.isFinite(ms)) return '';
    return `${dayText(ms, nowMs)}, ${clockText(ms)}`;
}
