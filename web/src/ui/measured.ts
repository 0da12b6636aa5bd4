// The sizes of the elements a container shows, measured as they are laid
// out: what draws only part of a long content uses them in place of its
// guesses for what it has drawn before.
import type { RefObject } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

export interface Size {
  width: number;
  height: number;
}

// The border-box sizes of the elements in the container `ref` holds that
// `selector` finds (relative to the container: ":scope > …" for its
// children), each under the text of its data attribute `key`, as last
// measured; `version` counts the changes (at most one a frame, half a
// pixel and more) that differ from the size the caller placed the element
// at (`placedAs`, read when the measurement comes: a new element drawn at
// the height guessed for it changes nothing). `watch` is called after every
// render: it measures the elements new on the page and forgets those gone.
// A size once measured is kept for the hook's life.
export function useMeasuredSizes(
  ref: RefObject<HTMLElement | null>,
  selector: string,
  key: string,
  // The height (and width, when it matters) the element was given.
  placedAs: (id: string) => { height: number; width?: number } | undefined,
) {
  const sizes = useRef(new Map<string, Size>());
  const [version, setVersion] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());
  const placed = useRef(placedAs);
  placed.current = placedAs;

  useEffect(() => {
    let frame = 0;
    const seen = observed.current;
    observer.current = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const element = entry.target as HTMLElement;
        const id = element.dataset[key];
        if (!id) continue;
        const size = entry.borderBoxSize?.[0];
        const height = size ? size.blockSize : element.offsetHeight;
        const width = size ? size.inlineSize : element.offsetWidth;
        const same = (size: { height: number; width?: number } | undefined) =>
          size !== undefined &&
          Math.abs(size.height - height) < 0.5 &&
          (size.width === undefined || Math.abs(size.width - width) < 0.5);
        if (same(sizes.current.get(id))) continue;
        sizes.current.set(id, { width, height });
        if (!same(placed.current(id))) changed = true;
      }
      if (changed && !frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          setVersion((v) => v + 1);
        });
      }
    });
    return () => {
      cancelAnimationFrame(frame);
      observer.current?.disconnect();
      seen.clear();
    };
  }, [key]);

  const watch = () => {
    const container = ref.current;
    const resizes = observer.current;
    if (!container || !resizes) return;
    for (const element of [...observed.current]) {
      if (!element.isConnected) {
        resizes.unobserve(element);
        observed.current.delete(element);
      }
    }
    for (const element of container.querySelectorAll(selector)) {
      if (observed.current.has(element)) continue;
      resizes.observe(element);
      observed.current.add(element);
    }
  };

  return { sizes: sizes.current, version, watch };
}
