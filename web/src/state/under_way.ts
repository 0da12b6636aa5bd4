// The page actions under way, as the host's state tells them. The native
// side lists each action that waits (a recording starting, a refresh, a
// connection, a camera or device being added or removed: the README's table
// of page calls) from the moment its request begins until the state shows
// its effect or it fails ("actionsUnderWay", each with its "id", its
// "action", the "target" it acts on and, once its companion has replied
// while the run that shows its effect is still awaited, "replied";
// app/model/home_model.h), so a view
// made anew, another window and a page loaded again show it under way and
// offer no second press. The view that asked is busy until the answer;
// from then on it reads the state too: the answer's "actionId" tells which
// action was its own, and "actionsBegun" (the id of the latest action
// begun) whether a state was made after it began, whichever of the answer
// and the pushes reaches the page first; its refusal ends its own entry at
// once (asked). No clock of the page's own: the host's states alone decide.
import { computed, effect, type ReadonlySignal, type Signal, signal } from '@preact/signals';

import { isObject } from '../bridge/bridge';
import type { StateDocument } from '../bridge/methods';
import { sameJson, type Store } from './store';

export interface ActionUnderWay {
  id: number;
  action: string;
  target?: string;
  replied?: boolean;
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
      (entry.target === undefined || typeof entry.target === 'string') &&
      (entry.replied === undefined || typeof entry.replied === 'boolean'),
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

// What the pages of a store read of the actions under way: the list, the
// same (and so no new drawing) while it stays as it was, without the
// actions this page asked for that were refused (`refused`).
interface Following {
  list: ReadonlySignal<ActionUnderWay[]>;
  refused: Signal<ReadonlySet<number>>;
}

const following = new WeakMap<Store, Following>();

function followingOf(store: Store): Following {
  let found = following.get(store);
  if (found === undefined) {
    let last: ActionUnderWay[] = [];
    const refused = signal<ReadonlySet<number>>(new Set());
    const list = computed(() => {
      const gone = refused.value;
      const now = actionsOf(store.document.value).filter((entry) => !gone.has(entry.id));
      if (!sameJson(now, last)) last = now;
      return last;
    });
    found = { list, refused };
    following.set(store, found);
  }
  return found;
}

export function actionsUnderWay(store: Store): ReadonlySignal<ActionUnderWay[]> {
  return followingOf(store).list;
}

// The first action the store's state shows under way that is `action` (one
// of `action` when it is a list), on `target` when one is given; null when
// none is.
export function underWayEntry(
  store: Store,
  action: string | readonly string[],
  target?: string,
): ActionUnderWay | null {
  const names = typeof action === 'string' ? [action] : action;
  return (
    actionsUnderWay(store).value.find(
      (entry) => names.includes(entry.action) && (target === undefined || entry.target === target),
    ) ?? null
  );
}

// Whether the store's state shows an action `action` under way (one of
// `action` when it is a list), on `target` when one is given.
export function underWay(store: Store, action: string | readonly string[], target?: string): boolean {
  return underWayEntry(store, action, target) !== null;
}

// What a card with several actions is doing, so that it words each by its
// own name (a television being forgotten is not one being paired): the
// action its own request runs while it waits (`own`, from useAction), else
// the first of its `actions` the state shows under way, asked here or
// elsewhere; null when none is.
export function cardDoing(
  store: Store,
  own: { busy: boolean; doing: Doing | null },
  actions: readonly string[],
): Doing | null {
  if (own.busy && own.doing !== null) return own.doing;
  const listed = underWayEntry(store, actions);
  return listed && { action: listed.action, target: listed.target };
}

// An action a view words: its name and, when it acts on one thing of
// several, that thing's id.
export interface Doing {
  action: string;
  target?: string;
}

// Whether `doing` is the action `action` (on `target` when one is given).
export function isDoing(doing: Doing | null, action: string, target?: string): boolean {
  return doing !== null && doing.action === action && (target === undefined || doing.target === target);
}

// Follows the page call `request` of the action `action`, made just now:
// its answer once the store's state no longer shows it under way
// (untilShown); its refusal as it came, the state's entries of that action
// begun since the call (this very request, ended by its refusal in a state
// the host pushes moments later) no longer read as under way, so the
// refusal never stands beside a busy button.
export function asked<T>(store: Store, action: string, request: Promise<T>): Promise<T> {
  const before = actionsBegun(store.document.peek());
  return request.then(untilShown(store), (error: unknown) => {
    const { refused } = followingOf(store);
    const mine = actionsOf(store.document.peek()).filter((entry) => entry.action === action && entry.id > before);
    if (mine.length > 0) refused.value = new Set([...refused.value, ...mine.map((entry) => entry.id)]);
    throw error;
  });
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
