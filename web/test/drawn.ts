// The pages' components drawn in Node, as HTML, from a store holding a given
// state: what they show, read without a browser.
import { type FunctionComponent, h } from 'preact';
import { renderToString } from 'preact-render-to-string';

import { createStore, type Store } from '../src/state/store';

// The window's size, which the views with tiles and windowed lists read as
// they are drawn (no drawing in Node has a window of its own).
(globalThis as { window?: unknown }).window ??= {
  innerWidth: 1280,
  innerHeight: 820,
  addEventListener() {},
  removeEventListener() {},
};

// An action under way: its name, what it acts on, and more of its entry.
export type UnderWay = [string, string?, Record<string, unknown>?];

// A store holding `state` (both companions ready unless it says otherwise),
// with the actions `underWay` under way.
export function storeWith(state: Record<string, unknown>, underWay: UnderWay[] = []): Store {
  const store = createStore();
  store.update({
    services: { cameras: 'Ready', alexa: 'Ready' },
    ...state,
    actionsUnderWay: underWay.map(([action, target, more], index) => ({
      id: index + 1,
      action,
      ...(target ? { target } : {}),
      ...more,
    })),
    actionsBegun: underWay.length,
    stateStamp: 1,
  });
  return store;
}

// The component `view` as drawn from `store`'s state.
export const drawn = (view: FunctionComponent<{ store: Store }>, store: Store) => renderToString(h(view, { store }));

// The text of drawn HTML as a person reads it.
export const textOf = (html: string) =>
  html
    .replace(/<[^>]*>/g, '')
    .replace(/&amp;/g, '&')
    .replace(/&#39;|&apos;/g, "'")
    .replace(/\s+/g, ' ')
    .trim();
