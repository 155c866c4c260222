// One Tab stop for a row of buttons (the statistics, the view switch, the
// column headers): the arrow keys, Home and End move between them, and Tab
// leaves the group from the one last used. It keeps the first issue a few
// Tabs from the top of the page.

const NEXT = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 };

export function rovingFocus(container, selector) {
    const items = () => Array.from(container.querySelectorAll(selector)).filter((node) => !node.disabled && node.offsetParent !== null);
    const settle = (current) => {
        for (const node of container.querySelectorAll(selector)) node.tabIndex = node === current ? 0 : -1;
    };
    settle(container.querySelector(selector + '[aria-pressed="true"]') || container.querySelector(selector));
    container.addEventListener('focusin', (event) => {
        const item = event.target instanceof Element ? event.target.closest(selector) : null;
        if (item && container.contains(item)) settle(item);
    });
    container.addEventListener('keydown', (event) => {
        if (event.ctrlKey || event.metaKey || event.altKey) return;
        const list = items();
        const at = list.indexOf(event.target);
        if (at < 0) return;
        let to;
        if (event.key in NEXT) to = (at + NEXT[event.key] + list.length) % list.length;
        else if (event.key === 'Home') to = 0;
        else if (event.key === 'End') to = list.length - 1;
        else return;
        event.preventDefault();
        settle(list[to]);
        list[to].focus();
    });
}
