// An action under way, from its answer until the page's state shows what it
// did. A page action that asks for a refresh once it has done its part (a
// recording started, a camera or a WiZ light added, a sign-out: the
// README's table of page calls) answers as soon as it has asked, which is
// at once while another refresh reads: the state the page holds then is
// from before the action, and the one that shows it comes with a later
// push. Such an answer names the run of the refresh whose state shows the
// action ("awaitsRun"), and every state tells how far the refresh has come
// for those runs ("refreshRun", app/dispatch/page_actions.h). The action is
// under way until the state shows its effect (found by the ids its answer
// gives), or until the state is one made after that run, which tells the
// truth when the effect never came (a recording that failed at once, a
// device removed meanwhile). An answer that names no run leaves nothing
// under way. No clock of the page's own: the host's states alone decide.
import { effect } from '@preact/signals';

import { isObject } from '../bridge/bridge';
import type { StateDocument } from '../bridge/methods';
import type { Store } from './store';

// The run an answer names, or null.
export function awaitedRun(answer: unknown): number | null {
  const run = isObject(answer) ? answer.awaitsRun : undefined;
  return typeof run === 'number' && Number.isSafeInteger(run) && run > 0 ? run : null;
}

// How far the refresh has come in a state (0 when it does not say).
export function refreshRun(document: StateDocument): number {
  const run = document.refreshRun;
  return typeof run === 'number' && Number.isSafeInteger(run) && run > 0 ? run : 0;
}

// Whether an action whose answer named `run` is still under way in
// `document`, which `shown` tells shows its effect or not.
export function underWay(run: number | null, document: StateDocument, shown: boolean): boolean {
  return !shown && run !== null && refreshRun(document) < run;
}

// Whether a state's list `key` ("devices", "cameras", "recordings") holds
// the record `id`.
export function listed(document: StateDocument, key: string, id: string): boolean {
  const list = document[key];
  return Array.isArray(list) && list.some((record) => isObject(record) && record.id === id);
}

// What follows an action's answer: a promise of the same answer once the
// store's state no longer shows the action under way (`shows`: whether a
// state shows its effect; without it, a state made after the run the answer
// names). The caller keeps the action shown under way until then.
export function untilShown<T>(
  store: Store,
  shows: (document: StateDocument, answer: T) => boolean = () => false,
): (answer: T) => Promise<T> {
  return (answer) =>
    new Promise((resolve) => {
      const run = awaitedRun(answer);
      let ended = false;
      const stop = effect(() => {
        const document = store.document.value;
        if (ended || underWay(run, document, shows(document, answer))) return;
        ended = true;
        queueMicrotask(() => stop());
        resolve(answer);
      });
    });
}
