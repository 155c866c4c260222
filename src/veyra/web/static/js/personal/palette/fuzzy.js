// Fuzzy matching for the command palette: every word of the query must be
// found in the text, its letters in order but not necessarily together.
// Letters found together, at the start of a word or of the text, and a
// whole-text match score higher; gaps lower. Ties keep the order given. Pure, so it
// runs in node's tests as it does in the page.

// Characters after which a word starts (checked by code: this runs for
// every issue on every key).
const BOUNDARY = new Set(Array.from(' \t\n-_/.:,;()[]#', (c) => c.charCodeAt(0)));
const isBoundary = (code) => BOUNDARY.has(code);
const isLower = (code) => code >= 97 && code <= 122;
const isUpper = (code) => code >= 65 && code <= 90;

function isWordStart(text, i) {
    if (i === 0) return true;
    const before = text.charCodeAt(i - 1);
    return isBoundary(before) || (isLower(before) && isUpper(text.charCodeAt(i)));
}

// Lower case of the same length, so positions in it are positions in the
// text: a letter that lengthens when lowered (the dotted capital I becomes
// i and a dot) keeps only its first unit.
function lowered(text) {
    const lower = text.toLowerCase();
    if (lower.length === text.length) return lower;
    return Array.from(text, (c) => c.toLowerCase().slice(0, c.length)).join('');
}

// Whether word[k..] occurs in order in lower[from..].
function fits(word, k, lower, from) {
    for (let i = from; i < lower.length && k < word.length; i++) if (lower[i] === word[k]) k++;
    return k === word.length;
}

// One query word in `text` (`lower` is text in lower case): { score, positions } or null.
function matchWord(word, text, lower) {
    // Letters together beat letters apart: take the best place the word occurs whole.
    let best = null;
    for (let at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + 1)) {
        let score = 10 + word.length * 4;
        if (isWordStart(text, at)) score += 8;
        if (at === 0) score += 4;
        const end = at + word.length;
        if (end === text.length || isBoundary(text.charCodeAt(end))) score += 3;
        if (!best || score > best.score) best = { score, at };
    }
    if (best) return { score: best.score, positions: Array.from(word, (_, k) => best.at + k) };

    // Letters in order. Each one takes the next place that continues the
    // previous letter, else the next word start that leaves room for the
    // rest ("rsl" takes the initials of "Refactor storage layer"), else the
    // next place at all.
    const positions = [];
    let from = 0;
    for (let k = 0; k < word.length; k++) {
        const c = word[k];
        let p = lower.indexOf(c, from);
        if (p < 0) return null;
        const continues = k > 0 && p === positions[k - 1] + 1;
        if (!continues) {
            for (let i = p; i < lower.length; i++) {
                if (lower[i] === c && isWordStart(text, i)) {
                    if (fits(word, k + 1, lower, i + 1)) p = i;
                    break;
                }
            }
        }
        positions.push(p);
        from = p + 1;
    }
    // Letters at word starts (initials: "rsl" for "Refactor storage layer")
    // and letters side by side count; gaps cost.
    let score = 0;
    for (let k = 0; k < positions.length; k++) {
        const p = positions[k];
        score += 2;
        if (isWordStart(text, p)) score += 5;
        if (k > 0) {
            const gap = p - positions[k - 1] - 1;
            if (gap === 0) score += 3;
            else score -= Math.min(gap, 6);
        }
    }
    return { score, positions };
}

const queryWords = (query) => lowered(String(query)).split(/\s+/).filter(Boolean);

function matchWords(words, text) {
    const source = String(text);
    if (words.length === 0) return { score: 0, positions: [] };
    const lower = lowered(source);
    let score = 0;
    let positions = null;
    for (const word of words) {
        const found = matchWord(word, source, lower);
        if (!found) return null;
        score += found.score;
        positions = positions === null ? found.positions : positions.concat(found.positions);
    }
    const whole = words.length === 1 ? words[0] : words.join(' ');
    if (lower === whole) score += 40;
    else if (lower.startsWith(whole)) score += 12;
    if (words.length > 1) positions = [...new Set(positions)].sort((a, b) => a - b);
    return { score, positions };
}

// `query` against `text`: null when some word is missing, else the score
// (higher is better) and the matched character positions, ascending.
export const fuzzyMatch = (query, text) => matchWords(queryWords(query), text);

// The items that match, best first (ties keep the given order), at most
// `limit`. `textsOf(item)` gives the texts to try (a label, keywords); the
// best one counts and is returned as `text` with its `positions`.
export function rankItems(query, items, textsOf, limit = Infinity) {
    const words = queryWords(query);
    const ranked = [];
    for (let index = 0; index < items.length; index++) {
        const item = items[index];
        const texts = textsOf(item);
        let best = null;
        for (let k = 0; k < texts.length; k++) {
            const text = texts[k];
            if (text === undefined || text === null || text === '') continue;
            const found = matchWords(words, text);
            // The first text (the label) wins a tie.
            if (found && (best === null || found.score > best.score)) best = { item, index, score: found.score, positions: found.positions, text: String(text), textIndex: k };
        }
        if (best !== null) ranked.push(best);
    }
    ranked.sort((a, b) => b.score - a.score || a.index - b.index);
    return ranked.slice(0, limit);
}
