// The Now view's settings, kept by the browser per workspace: after how
// many minutes a claim is stale, who "I am" and the label that asks for a
// review. Read afresh each time, so two tabs agree.

import { storedRecord } from '../../personal/stored.js';
import { DEFAULT_STALE_MS } from '../../rules/claims.js';
import { MINUTE_MS } from '../../rules/actions.js';
import { REVIEW_LABEL } from '../../rules/now-lanes.js';

const KEY_PREFIX = 'veyra.now.v1:';
const DEFAULTS = { staleMinutes: DEFAULT_STALE_MS / MINUTE_MS, me: '', reviewLabel: REVIEW_LABEL };

let record = null;

export function keepSettingsFor(workspace, storage = window.localStorage) {
    record = storedRecord({
        storage, key: KEY_PREFIX + String(workspace),
        refusal: 'The browser did not keep the Now view’s settings (its storage is full or turned off): ',
    });
    return record;
}

// { staleMinutes, me, reviewLabel }, the defaults for what is not kept or unreadable.
export function nowSettings() {
    const kept = record?.read() || {};
    const minutes = Number(kept.staleMinutes);
    return {
        staleMinutes: Number.isFinite(minutes) && minutes >= 1 ? Math.round(minutes) : DEFAULTS.staleMinutes,
        me: typeof kept.me === 'string' ? kept.me.trim() : DEFAULTS.me,
        reviewLabel: typeof kept.reviewLabel === 'string' && kept.reviewLabel.trim() ? kept.reviewLabel.trim() : DEFAULTS.reviewLabel,
    };
}

export const staleMs = () => nowSettings().staleMinutes * MINUTE_MS;

// { error } when the browser refused, else null.
export function changeSettings(change) {
    if (!record) return { error: 'The workspace is not known yet.' };
    return record.write({ ...nowSettings(), ...change });
}

export const onSettingsChange = (listener) => record?.onChange(listener);
