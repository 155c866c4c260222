// Work that waits for the page to be idle after its frame, or at most
// `timeoutMs`; without idle callbacks, the next task.
export const whenIdle = (run, timeoutMs = 1000) => (globalThis.requestIdleCallback
    ? requestIdleCallback(run, { timeout: timeoutMs })
    : setTimeout(run, 0));
