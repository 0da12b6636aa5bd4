// The geometry of a canvas of tiles as it shows: every tile as high as its
// content (measured once it is on the page, estimated before), placed by
// packing.ts, and which tiles are near enough to the visible part of the
// scrolling area to be on the page at all. A home of thousands of devices
// keeps only a few screens of tiles in the page; scrolling brings the others.
//
// The caller renders the tiles `shown` names, each an element with
// data-tile="<id>" directly inside the canvas element, at its box.
import type { RefObject } from 'preact';
import { useLayoutEffect, useMemo, useRef } from 'preact/hooks';

import { type Size, useMeasuredSizes } from './measured';
import { type Box, byReadingOrder, extent, placeTiles, type Slot, within } from './packing';
import { useFocusedItem, useVisibleRange } from './view_range';

export interface CanvasSlot extends Slot {
  // The least height of the tile (its slot's), 0 for none.
  least: number;
}

// The page holds this much more than is visible above and below (in
// heights of the scrolling area).
const MARGIN = 1.5;

function sameNumbers(a: number[], b: number[]): boolean {
  return a.length === b.length && a.every((value, index) => value === b[index]);
}

export function useTileCanvas(
  canvasRef: RefObject<HTMLElement | null>,
  slots: CanvasSlot[],
  mode: 'packed' | 'kept',
  // The canvas's width: where tiles may stand.
  width: number,
  estimate: (id: string) => number,
  // A tile to keep on the page wherever it is (one being brought into view).
  keep: string | null = null,
  // Where the tiles' sizes are kept as measured (the caller's, to keep them
  // longer than the canvas's life: useMeasuredSizes).
  kept?: Map<string, Size>,
): { boxes: Map<string, Box>; height: number; shown: CanvasSlot[] } {
  // Heights as measured; a change places the tiles again.
  // (A tile drawn as high as it was placed changes nothing.)
  const placed = useRef<{
    order: CanvasSlot[];
    mode: string;
    width: number;
    heights: number[];
    boxes: Map<string, Box>;
  } | null>(null);
  const { sizes: measured, version, watch } = useMeasuredSizes(
    canvasRef,
    ':scope > [data-tile]',
    'tile',
    (id) => placed.current?.boxes.get(id),
    kept,
  );
  const { range, check } = useVisibleRange(canvasRef, MARGIN);
  // The tile holding focus stays on the page while it is scrolled away.
  const focused = useFocusedItem(canvasRef, 'tile');

  const order = useMemo(() => byReadingOrder(slots), [slots]);
  // Each tile's height as it is known now, in reading order: measured, else
  // as high as a measured tile of the same width and estimate (most tiles
  // of a large home are alike: scrolling brings tiles whose height is known
  // already, and nothing moves), else estimated. `version` counts the
  // measurements taken since (`measured` is read here): a new one reads them
  // again.
  const heights = useMemo(
    () => {
      // By width, then estimate (numbers: no text is made for each tile).
      const alike = new Map<number, Map<number, number>>();
      const guesses = order.map((slot) => {
        const guess = estimate(slot.id);
        const known = measured.get(slot.id);
        if (known && Math.abs(known.width - slot.width) < 0.5) {
          let byGuess = alike.get(slot.width);
          if (!byGuess) alike.set(slot.width, (byGuess = new Map()));
          byGuess.set(guess, known.height);
        }
        return guess;
      });
      return order.map((slot, index) => {
        const known = measured.get(slot.id);
        const content =
          known && Math.abs(known.width - slot.width) < 0.5
            ? known.height
            : (alike.get(slot.width)?.get(guesses[index]) ?? guesses[index]);
        return Math.max(slot.least, content);
      });
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [order, version, estimate],
  );
  // The tiles are placed again only when their order, the mode, the width
  // or a height changed (a new state of a device mostly changes none).
  const last = placed.current;
  if (
    !last ||
    last.order !== order ||
    last.mode !== mode ||
    last.width !== width ||
    !sameNumbers(last.heights, heights)
  ) {
    const byId = new Map(order.map((slot, index) => [slot.id, heights[index]]));
    placed.current = { order, mode, width, heights, boxes: placeTiles(order, (id) => byId.get(id)!, mode, width) };
  }
  const boxes = placed.current!.boxes;

  // Every tile on the page is measured; the range is read again once the
  // canvas has its new height (the page's scroll may have moved with it).
  // After every render: the range is set only when it differs.
  useLayoutEffect(() => {
    watch();
    check();
  });

  const shown = useMemo(() => {
    const near = new Set(within(order, boxes, range[0], range[1]).map((slot) => slot.id));
    if (focused) near.add(focused);
    if (keep) near.add(keep);
    return order.filter((slot) => near.has(slot.id));
  }, [order, boxes, range, focused, keep]);

  return { boxes, height: extent(boxes.values()), shown };
}
