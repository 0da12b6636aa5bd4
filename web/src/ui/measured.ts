// The sizes of the elements a container shows, measured as they are laid
// out: what draws only part of a long content uses them in place of its
// guesses for what it has drawn before.
import type { RefObject } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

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
// render, before the page is drawn (a layout effect): it measures at once
// every element on the page that was placed at another size than it was
// last measured at (one new on the page, one placed at a guess, one given
// another width), and counts a change when that differs, so the render it
// brings places it at its size before anything is drawn, also in a page
// that was hidden until now (a hidden page draws no frame, and the
// observer tells nothing until it does); then it watches the elements new
// on the page and forgets those gone. A size once measured is kept for the
// hook's life, or as long as the caller keeps `kept` (where the sizes are
// then held): a size kept from before the hook's life is measured again as
// soon as its element is on the page, as a new one is, so what changed
// meanwhile is placed at its size before anything is drawn.
// Whether `size` is what `placed` gave (its width only when it gives one),
// to half a pixel.
function fits(placed: { height: number; width?: number } | undefined, size: Size | undefined): boolean {
  return (
    placed !== undefined &&
    size !== undefined &&
    Math.abs(placed.height - size.height) < 0.5 &&
    (placed.width === undefined || Math.abs(placed.width - size.width) < 0.5)
  );
}

export function useMeasuredSizes(
  ref: RefObject<HTMLElement | null>,
  selector: string,
  key: string,
  // The height (and width, when it matters) the element was given.
  placedAs: (id: string) => { height: number; width?: number } | undefined,
  kept?: Map<string, Size>,
) {
  const sizes = useRef(kept ?? new Map<string, Size>());
  // The elements' keys measured in the hook's life.
  const measuredHere = useRef(new Set<string>());
  const [version, setVersion] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());
  const placed = useRef(placedAs);
  placed.current = placedAs;

  // Made before the caller's first `watch`, which may come before the first
  // frame.
  useLayoutEffect(() => {
    let frame = 0;
    const seen = observed.current;
    observer.current = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const element = entry.target as HTMLElement;
        const id = element.dataset[key];
        if (!id) continue;
        const box = entry.borderBoxSize?.[0];
        const size = {
          width: box ? box.inlineSize : element.offsetWidth,
          height: box ? box.blockSize : element.offsetHeight,
        };
        measuredHere.current.add(id);
        if (fits(sizes.current.get(id), size)) continue;
        sizes.current.set(id, size);
        if (!fits(placed.current(id), size)) changed = true;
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
    let changed = false;
    for (const element of container.querySelectorAll<HTMLElement>(selector)) {
      const id = element.dataset[key];
      const as = id ? placed.current(id) : undefined;
      if (id && (!measuredHere.current.has(id) || !fits(as, sizes.current.get(id)))) {
        const box = element.getBoundingClientRect();
        const size = { width: box.width, height: box.height };
        measuredHere.current.add(id);
        if (!fits(sizes.current.get(id), size)) {
          sizes.current.set(id, size);
          if (!fits(as, size)) changed = true;
        }
      }
      if (observed.current.has(element)) continue;
      resizes.observe(element);
      observed.current.add(element);
    }
    if (changed) setVersion((v) => v + 1);
  };

  return { sizes: sizes.current, version, watch };
}
