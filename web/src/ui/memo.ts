// A component drawn again only when `same` says its properties changed: a
// section of many tiles or rows redraws the one that changed, not all.
import { Component, type ComponentChild, type FunctionComponent, h } from 'preact';
import { useRef } from 'preact/hooks';

export function memoized<P extends object>(
  render: FunctionComponent<P>,
  same: (before: P, after: P) => boolean,
): FunctionComponent<P> {
  class Memo extends Component<P> {
    override shouldComponentUpdate(next: P): boolean {
      return !same(this.props, next);
    }
    override render(props: P): ComponentChild {
      return h(render, props);
    }
  }
  return Memo as unknown as FunctionComponent<P>;
}

// Whether two objects hold the same values under the same keys (compared
// with ===); null and undefined are equal to each other only.
export function shallowSame(a: object | null | undefined, b: object | null | undefined): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((key) => (a as Record<string, unknown>)[key] === (b as Record<string, unknown>)[key]);
}

// One value a key, made once (by the `make` of the first render) and the
// same object for that key from then on: per-item callbacks that keep their
// identity, so memoized items are not drawn again for new callbacks. What
// they act on must be read when they are called (from a ref), not captured.
export function useKeyed<T>(make: (key: string) => T): (key: string) => T {
  const cache = useRef<Map<string, T>>(new Map());
  return (key: string) => {
    let value = cache.current.get(key);
    if (value === undefined) {
      value = make(key);
      cache.current.set(key, value);
    }
    return value;
  };
}

// `value` as it was when `key` last changed: a value rebuilt on every render
// (a list parsed from each push) that stays the same object while its key
// (a text standing for its content) does, so what depends on it is not
// worked out again.
export function useKeyedValue<T>(value: T, key: string): T {
  const held = useRef<{ key: string; value: T } | null>(null);
  if (!held.current || held.current.key !== key) held.current = { key, value };
  return held.current.value;
}

// `list` itself, or the list of the render before when that held the same
// items in the same order (compared with ===): a list filtered again from
// each new state that stays the same object while its items do.
export function useSameList<T>(list: T[]): T[] {
  const held = useRef<T[] | null>(null);
  const before = held.current;
  if (!before || before.length !== list.length || list.some((item, index) => item !== before[index])) held.current = list;
  return held.current!;
}
