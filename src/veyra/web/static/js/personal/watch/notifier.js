// How the page tells a watcher what changed: a toast naming the issue and
// the change (with a button that shows it; changes to one issue within a
// few seconds, as a fast agent makes them, are one toast), a browser notification when
// the user allowed them and the tab is not in view, a count in the tab's
// title while it is hidden, and the polite announcer. Only what the
// watcher asked for reaches it (see watchchanges.js); everything here is text.

import { createAnnouncer, makeRegion } from '../../ui/announcer.js';
import { messageLines, messageText } from './watchchanges.js';

const TOAST_MS = 10000;
// Changes to one issue this close together join its toast.
export const MERGE_MS = 5000;
const MAX_TOASTS = 4;
const ASKED_KEY = 'veyra.notifications.asked';
const COUNT_PREFIX = /^\(\d+\) /;

// The title with "(n) " in front, or without it for 0.
export function countedTitle(title, n) {
    const base = String(title).replace(COUNT_PREFIX, '');
    return n > 0 ? '(' + n + ') ' + base : base;
}

// `container`: where the toasts and the announcer's region go (the page's
// notices, which stay live over an open dialog). `openIssue(id)`: the
// toast's button and a click on a notification. `setTitleCount(n)`: how
// the count reaches the title (by default in front of document.title).
export function createNotifier({
    container,
    openIssue = () => {},
    storage = globalThis.localStorage,
    announcer = createAnnouncer({ region: makeRegion(container) }),
    setTitleCount = (n) => { document.title = countedTitle(document.title, n); },
    toastMs = TOAST_MS,
    now = () => Date.now(),
}) {
    const doc = container.ownerDocument;
    const stack = doc.createElement('div');
    stack.className = 'toasts';
    // The announcer speaks for the toasts; a live stack would say it twice.
    stack.setAttribute('aria-live', 'off');
    // A landmark of its own: the notices sit outside the page's others.
    stack.setAttribute('role', 'region');
    stack.setAttribute('aria-label', 'Watched changes');
    container.append(stack);
    let hiddenCount = 0;

    const notificationsOn = () => typeof Notification !== 'undefined' && Notification.permission === 'granted';
    const inView = () => !doc.hidden && (typeof doc.hasFocus !== 'function' || doc.hasFocus());

    function dismiss(toast) {
        clearTimeout(toast.timer);
        toast.remove();
    }

    function arm(toast) {
        clearTimeout(toast.timer);
        toast.timer = setTimeout(() => dismiss(toast), toastMs);
    }

    function toastFor(message) {
        const toast = doc.createElement('div');
        toast.className = 'toast';
        toast.dataset.issueId = message.issueId;
        const text = doc.createElement('p');
        text.className = 'toast-text';
        const lines = messageLines(message);
        const id = doc.createElement('strong');
        id.textContent = message.issueId;
        const change = doc.createElement('span');
        change.className = 'toast-change';
        change.textContent = lines.change;
        text.append(id, ' ' + lines.title, change);
        toast.changes = [lines.change];
        toast.bornMs = now();
        const open = doc.createElement('button');
        open.type = 'button';
        open.className = 'toast-open link-button';
        open.textContent = 'Show ' + message.issueId;
        open.addEventListener('click', () => {
            dismiss(toast);
            openIssue(message.issueId);
        });
        const close = doc.createElement('button');
        close.type = 'button';
        close.className = 'toast-close';
        close.textContent = '×';
        close.setAttribute('aria-label', 'Dismiss');
        close.addEventListener('click', () => dismiss(toast));
        toast.append(text, open, close);
        // Kept while the pointer or the focus is on it.
        const hold = () => clearTimeout(toast.timer);
        toast.addEventListener('mouseenter', hold);
        toast.addEventListener('focusin', hold);
        toast.addEventListener('mouseleave', () => { if (!toast.contains(doc.activeElement)) arm(toast); });
        toast.addEventListener('focusout', (event) => { if (!toast.contains(event.relatedTarget)) arm(toast); });
        return toast;
    }

    // The toast of the same issue from moments ago, told this change too.
    function joined(message) {
        const toast = [...stack.children].find((t) => t.dataset.issueId === message.issueId && now() - t.bornMs <= MERGE_MS);
        if (!toast) return null;
        const { change } = messageLines(message);
        if (!toast.changes.includes(change)) toast.changes.push(change);
        toast.querySelector('.toast-change').textContent = toast.changes.join('; ');
        return toast;
    }

    function browserNotification(message) {
        try {
            const note = new Notification('vx monitor: ' + message.issueId, { body: messageText(message), tag: 'veyra-' + message.issueId });
            note.addEventListener('click', () => {
                window.focus();
                openIssue(message.issueId);
                note.close();
            });
        } catch (error) {
            // Some browsers allow notifications only from a service worker.
            console.error('Could not show a notification:', error);
        }
    }

    return {
        // Messages of watchchanges.js's watchMessages.
        notify(messages) {
            if (messages.length === 0) return;
            for (const message of messages) {
                const toast = joined(message) || toastFor(message);
                stack.append(toast);
                if (!toast.matches(':hover, :focus-within')) arm(toast);
                if (notificationsOn() && !inView()) browserNotification(message);
                announcer.announce(messageText(message));
            }
            while (stack.children.length > MAX_TOASTS) dismiss(stack.firstElementChild);
            if (doc.hidden) {
                hiddenCount += messages.length;
                setTitleCount(hiddenCount);
            }
        },

        // The page's visibilitychange: back in view, the count goes.
        onVisibilityChange() {
            if (doc.hidden || hiddenCount === 0) return;
            hiddenCount = 0;
            setTitleCount(0);
        },

        // From the click that first watches something: asks once whether the
        // page may notify (browsers let a page ask only in a user gesture).
        askPermissionOnce() {
            if (typeof Notification === 'undefined' || Notification.permission !== 'default') return;
            try {
                if (storage.getItem(ASKED_KEY)) return;
                storage.setItem(ASKED_KEY, '1');
            } catch {
                // Without storage the question may come again; better than never.
            }
            Notification.requestPermission().catch(() => {});
        },

        toasts: () => stack,
        announce: (text) => announcer.announce(text),
    };
}
