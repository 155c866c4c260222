// Fuzzy matching for the command palette: every word of the query must be
// found in the text, its letters in order but not necessarily together.
// Letters found together, at the start of a word or of the text, and a
// whole-text match score higher; gaps lower. Ties keep the order given. Pure, so it
// runs in node's tests as it does in the page.

const BOUNDARY = /[\s\-_/.:,;()[\]#]/;

const isWordStart = (text, i) => i === 0 || BOUNDARY.test(text[i - 1])
    || (/[a-z]/.test(text[i - 1]) && /[A-Z]/.test(text[i]));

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
        if (end === text.length || BOUNDARY.test(text[end])) score += 3;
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

// `query` against `text`: null when some word is missing, else the score
// (higher is better) and the matched character positions, ascending.
export function fuzzyMatch(query, text) {
    const words = lowered(String(query)).split(/\s+/).filter(Boolean);
    const source = String(text);
    if (words.length === 0) return { score: 0, positions: [] };
    const lower = lowered(source);
    let score = 0;
    const positions = new Set();
    for (const word of words) {
        const found = matchWord(word, source, lower);
        if (!found) return null;
        score += found.score;
        for (const p of found.positions) positions.add(p);
    }
    const whole = words.join(' ');
    if (lower === whole) score += 40;
    else if (lower.startsWith(whole)) score += 12;
    return { score, positions: [...positions].sort((a, b) => a - b) };
}

// The items that match, best first (ties keep the given order), at most
// `limit`. `textsOf(item)` gives the texts to try (a label, keywords); the
// best one counts and is returned as `text` with its `positions`.
export function rankItems(query, items, textsOf, limit = Infinity) {
    const ranked = [];
    items.forEach((item, index) => {
        let best = null;
        textsOf(item).forEach((text, k) => {
            if (text === undefined || text === null || text === '') return;
            const found = fuzzyMatch(query, text);
            // The first text (the label) wins a tie.
            if (found && (!best || found.score > best.score)) best = { ...found, text: String(text), textIndex: k };
        });
        if (best) ranked.push({ item, index, ...best });
    });
    ranked.sort((a, b) => b.score - a.score || a.index - b.index);
    return ranked.slice(0, limit);
}
