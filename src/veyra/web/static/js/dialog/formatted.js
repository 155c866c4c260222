// The dialog's "Formatted" switch: descriptions, design, acceptance
// criteria, notes and comments read as Markdown (CommonMark with GitHub's
// tables, task lists and strikethrough, and a single line break kept as one,
// as issue trackers show issues and comments) instead of preformatted text. The
// choice is kept in the browser; the libraries are loaded the first time it
// is on, from the page's own tree.
//
// The text is whatever anyone typed into the tracker, so nothing in it may
// run, style or load anything. Two layers see to that: the parser's renderer
// writes raw HTML as text, images as links, and headings below the dialog's
// own; the sanitiser then keeps only the elements and attributes that
// renderer writes (no class, style or event attribute survives), links only
// to http(s), mailto and the page's own paths, each with rel="noopener
// noreferrer" (any other link keeps only its words).

import { $, el } from '../ui/dom.js';
import { formatWithin } from '../rules/format-budget.js';

const STORAGE_KEY = 'veyra.formatted';
const MARKED = '../../vendor/marked/marked.esm.js';
const PURIFY = '../../vendor/dompurify/purify.es.mjs';

const TAGS = [
    'a', 'blockquote', 'br', 'code', 'del', 'em', 'h4', 'h5', 'h6', 'hr', 'input', 'li', 'ol', 'p',
    'pre', 'strong', 'table', 'tbody', 'td', 'th', 'thead', 'tr', 'ul',
];
const ATTRIBUTES = ['href', 'title', 'align', 'start', 'type', 'checked', 'disabled', 'aria-label'];
// Absolute links only to the web and to mail; anything without a scheme is relative to this page.
const LINKS = /^(?:(?:https?|mailto):|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i;

// A redraw (each new list while the dialog is open) formats the same texts
// again: each one's result is kept, the most recent last, and copied out.
const KEPT = 256;
const kept = new Map();

let on = readChoice();
let render = null;
let loading = null;
let redraw = () => {};

function readChoice() {
    try {
        return localStorage.getItem(STORAGE_KEY) === 'on';
    } catch {
        return false;
    }
}

function keepChoice(value) {
    try {
        localStorage.setItem(STORAGE_KEY, value ? 'on' : 'off');
    } catch {
        // Storage refused (a private window, a full quota): the switch still works for this page.
    }
}

const escapeHtml = (text) => String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);

function makeRenderer(Marked, createPurify) {
    const marked = new Marked({
        gfm: true,
        breaks: true,
        async: false,
        renderer: {
            html: ({ text, block }) => (block ? '<p>' + escapeHtml(text.trim()).replace(/\n/g, '<br>') + '</p>' : escapeHtml(text)),
            image: ({ href, title, text }) => '<a href="' + escapeHtml(href) + '"' + (title ? ' title="' + escapeHtml(title) + '"' : '') + '>' + escapeHtml(text || href) + '</a>',
            heading({ tokens, depth }) {
                const level = Math.min(depth + 3, 6);
                return `<h${level}>${this.parser.parseInline(tokens)}</h${level}>\n`;
            },
            checkbox: ({ checked }) => '<input type="checkbox" disabled aria-label="Task"' + (checked ? ' checked' : '') + '> ',
        },
    });
    const purify = createPurify(window);
    purify.addHook('afterSanitizeAttributes', (node) => {
        if (node.tagName === 'A') {
            node.setAttribute('rel', 'noopener noreferrer');
            // Another site opens beside the dashboard rather than in its place.
            if (/^(https?:)?\/\//i.test(node.getAttribute('href') || '')) node.setAttribute('target', '_blank');
        } else if (node.tagName === 'PRE') {
            // A code block scrolls sideways; the keyboard can scroll it too.
            node.setAttribute('tabindex', '0');
        } else if (node.tagName === 'INPUT') {
            // Only the renderer's task boxes, shown and never changed.
            node.setAttribute('type', 'checkbox');
            node.setAttribute('disabled', '');
        }
    });
    const config = {
        ALLOWED_TAGS: TAGS,
        ALLOWED_ATTR: ATTRIBUTES,
        ALLOWED_URI_REGEXP: LINKS,
        ALLOW_DATA_ATTR: false,
        ALLOW_ARIA_ATTR: false,
        RETURN_DOM_FRAGMENT: true,
    };
    // { value: fragment } or { note } (shown as typed, and why).
    return (text) => formatWithin(text, () => {
        const fragment = purify.sanitize(marked.parse(text), config);
        // A link whose destination was refused reads as its words, not as a link that does nothing.
        for (const link of fragment.querySelectorAll('a:not([href])')) link.replaceWith(...link.childNodes);
        return fragment;
    });
}

function load() {
    if (render || loading) return;
    loading = Promise.all([import(MARKED), import(PURIFY)]).then(([markedModule, purifyModule]) => {
        render = makeRenderer(markedModule.Marked, purifyModule.default);
        redraw();
    }).catch((error) => {
        console.error('Error loading the Markdown libraries:', error);
    }).finally(() => {
        loading = null;
    });
}

// `onChange` redraws the open dialog: called when the switch moves and when the libraries arrive.
export function setUpFormatted(onChange) {
    redraw = onChange;
    const box = $('format-switch');
    box.checked = on;
    box.addEventListener('change', () => {
        on = box.checked;
        keepChoice(on);
        if (on) load();
        redraw();
    });
    if (on) load();
}

// The text as formatted Markdown in a block of class `className`, or null
// while the switch is off (or the libraries have not arrived) and the text
// is shown as it was typed. A text past the budget, or that cannot be
// formatted, is shown as typed with a short note saying so.
export function formatted(text, className = '') {
    if (!on || !render) return null;
    text = String(text);
    let result = kept.get(text);
    if (result) kept.delete(text);
    else result = render(text);
    kept.set(text, result);
    if (kept.size > KEPT) kept.delete(kept.keys().next().value);
    const block = document.createElement('div');
    if (result.note !== undefined) {
        block.className = className ? className + ' formatted-skipped' : 'formatted-skipped';
        block.append(el('p', 'format-note', result.note), el('pre', 'format-raw', text));
        return block;
    }
    block.className = className ? className + ' formatted' : 'formatted';
    block.append(result.value.cloneNode(true));
    return block;
}
