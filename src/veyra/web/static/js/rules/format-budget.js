// How much Markdown is formatted. The parser's time grows with the square of
// a list item's lazy continuation lines (100 KB of them take seconds on the
// main thread) and its recursion overflows on deep nesting (10,000 `>`,
// lists 1,000 deep), so a text past the budget is shown as typed, and so is
// one the parser fails on. Measured: the slowest shape of 10,000 characters
// (a lazy list) takes about a tenth of a second; ordinary text a few
// milliseconds.

export const FORMAT_BUDGET = 10000;

const size = (n) => (n >= 10000 ? Math.round(n / 1000) + ' KB' : n.toLocaleString('en') + ' characters');

// `format(text)` within the budget: { value } of what it returned, or
// { note } saying why the text is shown as typed. Never throws.
export function formatWithin(text, format, budget = FORMAT_BUDGET) {
    if (text.length > budget) {
        return { note: `Shown as typed: ${size(text.length)} is too long to format (up to ${size(budget)} are).` };
    }
    try {
        return { value: format(text) };
    } catch (error) {
        console.error('Error formatting a text:', error);
        return { note: 'Shown as typed: this text could not be formatted.' };
    }
}
