// The page actions under way, as the host's state tells them. The native
// side lists each action that waits (a recording starting, a refresh, a
// connection, a camera or device being added or removed: the README's table
// of page calls) from the moment its request begins until the state shows
// its effect or it fails ("actionsUnderWay", each with its "id", its
// "action" and the "target" it acts on; app/model/home_model.h), so a view
// made anew, another window and a page loaded again show it under way and
// offer no second press. The view that asked is busy until the answer;
// from then on it reads the state too: the answer's "actionId" tells which
// action was its own, and "actionsBegun" (the id of the latest action
// begun) whether a state was made after it began, whichever of the answer
// and the pushes reaches the page first. No clock of the page's own: the
// host's states alone decide.
import { computed, effect, type ReadonlySignal } from '@preact/signals';

import { isObject } from '../bridge/bridge';
import type { StateDocument } from '../bridge/methods';
import { sameJson, type Store } from './store';

export interface ActionUnderWay {
  id: number;
  action: string;
  target?: string;
}

const wholeId = (value: unknown): value is number =>
  typeof value === 'number' && Number.isSafeInteger(value) && value > 0;

// The actions a state lists under way (entries of another shape left out).
export function actionsOf(document: StateDocument): ActionUnderWay[] {
  const list = document.actionsUnderWay;
  if (!Array.isArray(list)) return [];
  return list.filter(
    (entry): entry is ActionUnderWay =>
      isObject(entry) &&
      wholeId(entry.id) &&
      typeof entry.action === 'string' &&
      (entry.target === undefined || typeof entry.target === 'string'),
  );
}

// The id of the latest action begun before a state was made (0: none).
export function actionsBegun(document: StateDocument): number {
  return wholeId(document.actionsBegun) ? document.actionsBegun : 0;
}

// The action id an answer carries, or null.
export function actionIdOf(answer: unknown): number | null {
  const id = isObject(answer) ? answer.actionId : undefined;
  return wholeId(id) ? id : null;
}

// Whether the action `id` is under way in `document`: listed, or begun
// after the state was made.
export function ownUnderWay(document: StateDocument, id: number): boolean {
  return actionsBegun(document) < id || actionsOf(document).some((entry) => entry.id === id);
}

// The actions under way in the store's state, the same list (and so no
// new drawing) while they stay as they were.
const lists = new WeakMap<Store, ReadonlySignal<ActionUnderWay[]>>();

export function actionsUnderWay(store: Store): ReadonlySignal<ActionUnderWay[]> {
  let list = lists.get(store);
  if (list === undefined) {
    let last: ActionUnderWay[] = [];
    list = computed(() => {
      const now = actionsOf(store.document.value);
      if (!sameJson(now, last)) last = now;
      return last;
    });
    lists.set(store, list);
  }
  return list;
}

// Whether the store's state shows an action `action` under way (one of
// `action` when it is a list), on `target` when one is given.
export function underWay(store: Store, action: string | readonly string[], target?: string): boolean {
  const names = typeof action === 'string' ? [action] : action;
  return actionsUnderWay(store).value.some(
    (entry) => names.includes(entry.action) && (target === undefined || entry.target === target),
  );
}

// What follows an action's answer: a promise of the same answer once the
// store's state no longer shows that action under way (at once for an
// answer without an action id). The view that asked stays busy until then.
export function untilShown<T>(store: Store): (answer: T) => Promise<T> {
  return (answer) =>
    new Promise((resolve) => {
      const id = actionIdOf(answer);
      let ended = false;
      const stop = effect(() => {
        const document = store.document.value;
        if (ended || (id !== null && ownUnderWay(document, id))) return;
        ended = true;
        queueMicrotask(() => stop());
        resolve(answer);
      });
    });
}
