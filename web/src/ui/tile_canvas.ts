// The geometry of a canvas of tiles as it shows: every tile as high as its
// content (measured once it is on the page, estimated before), placed by
// packing.ts, and which tiles are near enough to the visible part of the
// scrolling area to be on the page at all. A home of thousands of devices
// keeps only a few screens of tiles in the page; scrolling brings the others.
//
// The caller renders the tiles `shown` names, each an element with
// data-tile="<id>" directly inside the canvas element, at its box.
import type { RefObject } from 'preact';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { type Box, byReadingOrder, extent, placeTiles, type Slot, within } from './packing';

export interface CanvasSlot extends Slot {
  // The least height of the tile (its slot's), 0 for none.
  least: number;
}

// Rounded to this many pixels, the visible range changes rarely while
// scrolling; the page holds this much more than is visible above and below.
const STEP = 256;
const MARGIN = 1.5;

interface Measured {
  width: number;
  height: number;
}

// The nearest ancestor that scrolls vertically (the page itself when none).
function scroller(element: HTMLElement): HTMLElement | null {
  for (let at = element.parentElement; at; at = at.parentElement) {
    const overflow = getComputedStyle(at).overflowY;
    if (overflow === 'auto' || overflow === 'scroll') return at;
  }
  return null;
}

// The part of the canvas (its own pixels) that is visible, widened by the
// margin and rounded out to whole steps.
function visibleRange(canvas: HTMLElement): [number, number] {
  const area = scroller(canvas);
  const view = area ? area.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  const top = canvas.getBoundingClientRect().top;
  const height = Math.max(1, view.bottom - view.top);
  const from = Math.floor((view.top - top - height * MARGIN) / STEP) * STEP;
  const to = Math.ceil((view.bottom - top + height * MARGIN) / STEP) * STEP;
  return [from, to];
}

export function useTileCanvas(
  canvasRef: RefObject<HTMLElement | null>,
  slots: CanvasSlot[],
  mode: 'packed' | 'kept',
  estimate: (id: string) => number,
  // A tile to keep on the page wherever it is (one being brought into view).
  keep: string | null = null,
): { boxes: Map<string, Box>; height: number; shown: CanvasSlot[] } {
  const measured = useRef(new Map<string, Measured>());
  const [version, setVersion] = useState(0);
  const [range, setRange] = useState<[number, number]>(() => [0, Math.max(1, window.innerHeight) * 3]);
  const [focused, setFocused] = useState<string | null>(null);
  const observer = useRef<ResizeObserver | null>(null);
  const observed = useRef(new Set<Element>());

  // Heights as measured; a change places the tiles again (once a frame).
  useEffect(() => {
    let frame = 0;
    const seen = observed.current;
    observer.current = new ResizeObserver((entries) => {
      let changed = false;
      for (const entry of entries) {
        const element = entry.target as HTMLElement;
        const id = element.dataset.tile;
        if (!id) continue;
        const size = entry.borderBoxSize?.[0];
        const height = size ? size.blockSize : element.offsetHeight;
        const width = size ? size.inlineSize : element.offsetWidth;
        const before = measured.current.get(id);
        if (before && Math.abs(before.height - height) < 0.5 && Math.abs(before.width - width) < 0.5) continue;
        measured.current.set(id, { width, height });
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
  }, []);

  // The visible range follows scrolling and the window's size, on the
  // canvas element as it is once mounted (set again when it changes).
  const canvasElement = canvasRef.current;
  useEffect(() => {
    const canvas = canvasRef.current;
    if (!canvas) return undefined;
    const update = () => {
      const [from, to] = visibleRange(canvas);
      setRange((current) => (current[0] === from && current[1] === to ? current : [from, to]));
    };
    const area = scroller(canvas) ?? window;
    area.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    // The tile holding focus stays on the page while it is scrolled away.
    const focusIn = (event: FocusEvent) =>
      setFocused((event.target as HTMLElement).closest<HTMLElement>('[data-tile]')?.dataset.tile ?? null);
    const focusOut = (event: FocusEvent) => {
      if (!canvas.contains(event.relatedTarget as Node | null)) setFocused(null);
    };
    canvas.addEventListener('focusin', focusIn);
    canvas.addEventListener('focusout', focusOut);
    update();
    return () => {
      area.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
      canvas.removeEventListener('focusin', focusIn);
      canvas.removeEventListener('focusout', focusOut);
    };
  }, [canvasRef, canvasElement]);

  const order = useMemo(() => byReadingOrder(slots), [slots]);
  const boxes = useMemo(() => {
    const least = new Map(order.map((slot) => [slot.id, slot]));
    return placeTiles(
      order,
      (id) => {
        const slot = least.get(id)!;
        const known = measured.current.get(id);
        const content = known && Math.abs(known.width - slot.width) < 0.5 ? known.height : estimate(id);
        return Math.max(slot.least, content);
      },
      mode,
    );
    // `version` counts the measurements taken since (measured.current is
    // read above): a new one places the tiles again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [order, mode, version, estimate]);

  // Every tile on the page is measured; the range is read again once the
  // canvas has its new height (the page's scroll may have moved with it).
  // After every render: the range is set only when it differs.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    const canvas = canvasRef.current;
    const watch = observer.current;
    if (!canvas || !watch) return;
    for (const element of [...observed.current]) {
      if (!element.isConnected) {
        watch.unobserve(element);
        observed.current.delete(element);
      }
    }
    for (const element of canvas.querySelectorAll(':scope > [data-tile]')) {
      if (observed.current.has(element)) continue;
      watch.observe(element);
      observed.current.add(element);
    }
    const [from, to] = visibleRange(canvas);
    if (from !== range[0] || to !== range[1]) setRange([from, to]);
  });

  const shown = useMemo(() => {
    const near = new Set(within(order, boxes, range[0], range[1]).map((slot) => slot.id));
    if (focused) near.add(focused);
    if (keep) near.add(keep);
    return order.filter((slot) => near.has(slot.id));
  }, [order, boxes, range, focused, keep]);

  return { boxes, height: extent(boxes.values()), shown };
}
