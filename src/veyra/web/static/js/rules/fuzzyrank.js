// The palette's fuzzy ranking. Every word of the query must be found in
// the text, its letters in order. How each word is found ranks the text,
// best first:
//   word       the query word is a whole word of the text
//   prefix     it starts a word
//   inside     it is found whole inside a word
//   initials   it is made of pieces that each start a word ("rsl" in
//              "Refactor storage layer", "stola" in "storage layer")
//   scattered  its letters are spread anywhere, in order
// A text is ranked first by its worst-found word, then by all its words,
// then by the finer points (the whole text matched or begun, words found
// early, letters close together, a shorter text). So "binary det" puts
// "Binary detection fails" before "--glob excluding a directory", whose
// letters are merely scattered. Pure; ties keep the given order.

export const TIERS = ['scattered', 'initials', 'inside', 'prefix', 'word'];

const BOUNDARY = new Set(Array.from(' \t\n-_/.:,;()[]#`\'"', (c) => c.charCodeAt(0)));
const isBoundary = (code) => BOUNDARY.has(code);
const isLower = (code) => code >= 97 && code <= 122;
const isUpper = (code) => code >= 65 && code <= 90;

function isWordStart(text, i) {
    if (i === 0) return true;
    const before = text.charCodeAt(i - 1);
    return isBoundary(before) || (isLower(before) && isUpper(text.charCodeAt(i)));
}

const isWordEnd = (text, end) => end === text.length || isWordStart(text, end) || isBoundary(text.charCodeAt(end));

// Lower case of the same length, so positions in it are positions in the text.
function lowered(text) {
    const lower = text.toLowerCase();
    if (lower.length === text.length) return lower;
    return Array.from(text, (c) => c.toLowerCase().slice(0, c.length)).join('');
}

const span = (from, length) => Array.from({ length }, (_, k) => from + k);

// The best whole occurrence: { tier, positions, fine } or null.
function whole(word, text, lower) {
    let best = null;
    for (let at = lower.indexOf(word); at >= 0; at = lower.indexOf(word, at + 1)) {
        const tier = !isWordStart(text, at) ? 2 : isWordEnd(text, at + word.length) ? 4 : 3;
        if (!best || tier > best.tier) best = { tier, at };
        if (tier === 4) break;
    }
    return best && { tier: best.tier, positions: span(best.at, word.length), fine: 1000 - Math.min(best.at, 1000) };
}

// Pieces at word starts, in order; the longest piece first at each start.
function initials(word, text, lower) {
    const starts = [];
    for (let i = 0; i < text.length; i++) if (isWordStart(text, i)) starts.push(i);
    const failed = new Set();
    const place = (k, from) => {
        if (k === word.length) return [];
        const key = k * (text.length + 1) + from;
        if (failed.has(key)) return null;
        for (const i of starts) {
            if (i < from || lower[i] !== word[k]) continue;
            let run = 1;
            while (k + run < word.length && lower[i + run] === word[k + run]) run++;
            for (let len = run; len >= 1; len--) {
                const rest = place(k + len, i + len);
                if (rest) return span(i, len).concat(rest);
            }
        }
        failed.add(key);
        return null;
    };
    const positions = place(0, 0);
    return positions && { tier: 1, positions, fine: 1000 - Math.min(positions[positions.length - 1] - positions[0], 1000) };
}

// Letters in order, each at the first place after the one before.
function scattered(word, lower) {
    const positions = [];
    let from = 0;
    for (const c of word) {
        const p = lower.indexOf(c, from);
        if (p < 0) return null;
        positions.push(p);
        from = p + 1;
    }
    return { tier: 0, positions, fine: 1000 - Math.min(positions[positions.length - 1] - positions[0], 1000) };
}

const matchWord = (word, text, lower) => whole(word, text, lower) || initials(word, text, lower) || scattered(word, lower);

const queryWords = (query) => lowered(String(query)).split(/\s+/).filter(Boolean);

function matchWords(words, text) {
    const source = String(text);
    if (words.length === 0) return { score: 0, tier: TIERS.length - 1, positions: [] };
    const lower = lowered(source);
    let worst = TIERS.length - 1;
    let sum = 0;
    let fine = 0;
    const positions = new Set();
    for (const word of words) {
        const found = matchWord(word, source, lower);
        if (!found) return null;
        worst = Math.min(worst, found.tier);
        sum += found.tier;
        fine += found.fine / words.length;
        for (const p of found.positions) positions.add(p);
    }
    const query = words.join(' ');
    if (lower === query) fine += 4000;
    else if (lower.startsWith(query)) fine += 2000;
    fine += 1000 - Math.min(source.length, 1000);
    return { score: worst * 1e6 + sum * 1e4 + fine, tier: worst, positions: [...positions].sort((a, b) => a - b) };
}

// `query` against `text`: null when some word is missing, else the score
// (higher is better), the tier of its worst-found word (an index of TIERS)
// and the matched character positions, ascending.
export const fuzzyMatch = (query, text) => matchWords(queryWords(query), text);

// The items that match, best first (ties keep the given order), at most
// `limit`. `textsOf(item)` gives the texts to try (a label, keywords); the
// best one counts and is returned as `text` with its `positions`; the
// first text wins a tie.
export function rankItems(query, items, textsOf, limit = Infinity) {
    const words = queryWords(query);
    const ranked = [];
    for (let index = 0; index < items.length; index++) {
        const texts = textsOf(items[index]);
        let best = null;
        for (let k = 0; k < texts.length; k++) {
            const text = texts[k];
            if (text === undefined || text === null || text === '') continue;
            const found = matchWords(words, text);
            if (found && (best === null || found.score > best.score)) {
                best = { item: items[index], index, score: found.score, positions: found.positions, text: String(text), textIndex: k };
            }
        }
        if (best !== null) ranked.push(best);
    }
    ranked.sort((a, b) => b.score - a.score || a.index - b.index);
    return ranked.slice(0, limit);
}
