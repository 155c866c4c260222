// The Flow view in the page: the charts in #flow in place of the list, for
// the issues the filters keep (drawn by the past view, which holds the
// history they need).

import { $ } from '../../ui/dom.js';
import { renderFlow } from '../../past/pastview.js';

export const flowView = {
    show(on) {
        $('flow').hidden = !on;
        document.querySelector('.issues').classList.toggle('on-flow', on);
    },
    render(state, shown) {
        renderFlow($('flow'), shown.passes);
    },
    move() {},
};
