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
// pixel and more). `watch` is called after every render: it measures the
// elements new on the page and forgets those gone. A size once measured is
// kept for the hook's life.
export function useMeasuredSizes(ref: RefObject<HTMLElement | null>, selector: string, key: string) {
  const sizes = useRef(new Map<string, Size>());
  const [version, setVersion] = useState(0);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());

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
        const before = sizes.current.get(id);
        if (before && Math.abs(before.height - height) < 0.5 && Math.abs(before.width - width) < 0.5) continue;
        sizes.current.set(id, { width, height });
        changed = true;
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
