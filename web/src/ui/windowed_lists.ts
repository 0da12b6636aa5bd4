// Long lists that draw only the rows near the visible part of their
// scrolling area: a home of thousands of devices keeps a few screens of rows
// in the page, and scrolling brings the others. Every list stays in the page
// at its full height: a row drawn after rows that are not stands as far
// below the row before it as their heights (its `gap`, a margin above it),
// and the list ends with the height of those after its last drawn row (its
// `rest`, a padding at its end), so the scroll bar, the lists' places and
// what surrounds them are as if every row were there.
//
// The caller draws, inside the element `areaRef` holds, each list as an
// element with data-list="<key>" and each drawn row as an element with
// data-row="<id>" in it (the list's children, one after the other). Rows are
// as high as measured once drawn; before, as high as a measured row of the
// same estimate (most rows of a large home are alike), else as estimated. A
// list draws its rows once its place is read (the first render draws none:
// in a grid of lists no place can be guessed). The row holding focus and the
// row `keep` names stay drawn wherever they are.
import type { RefObject } from 'preact';
import { useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { useMeasuredSizes } from './measured';
import { useFocusedItem, useVisibleRange } from './view_range';

export interface RowList {
  key: string;
  ids: string[];
}

export interface DrawnRow {
  id: string;
  // Its place in its list.
  index: number;
  // The height of the rows not drawn between it and the drawn row before it
  // (or its list's start), in pixels.
  gap: number;
}

export interface DrawnList {
  rows: DrawnRow[];
  // The height of the rows not drawn after the last drawn one.
  rest: number;
}

// Rows are drawn this far above and below what is visible (in heights of the
// scrolling area).
const MARGIN = 1;

// The rows of `lists` to draw: those that reach into [range[0], range[1])
// and those `kept` names, each list beginning at its place in `tops` (a list
// without one draws only the kept rows), its rows as high as `heightOf` says.
export function drawnRows(
  lists: RowList[],
  tops: Map<string, number>,
  heightOf: (id: string) => number,
  range: [number, number],
  kept: (string | null)[],
): Map<string, DrawnList> {
  const drawn = new Map<string, DrawnList>();
  for (const list of lists) {
    const top = tops.get(list.key);
    let y = top ?? 0;
    let end = y;
    const rows: DrawnRow[] = [];
    list.ids.forEach((id, index) => {
      const height = heightOf(id);
      if ((top !== undefined && y < range[1] && y + height > range[0]) || kept.includes(id)) {
        rows.push({ id, index, gap: y - end });
        end = y + height;
      }
      y += height;
    });
    drawn.set(list.key, { rows, rest: y - end });
  }
  return drawn;
}

export function useWindowedLists(
  areaRef: RefObject<HTMLElement | null>,
  lists: RowList[],
  estimate: (id: string) => number,
  keep: string | null = null,
): Map<string, DrawnList> {
  // (A row drawn as high as it was guessed changes nothing.)
  const guessed = useRef<(id: string) => number>(() => 0);
  const { sizes, version, watch } = useMeasuredSizes(areaRef, '[data-list] > [data-row]', 'row', (id) => ({
    height: guessed.current(id),
  }));
  const { range, check } = useVisibleRange(areaRef, MARGIN);
  // Where each list's rows begin, in the area's pixels, as last read.
  const tops = useRef(new Map<string, number>());
  const [placesRead, setPlacesRead] = useState(0);
  const focused = useFocusedItem(areaRef, 'row');

  // After every render: the rows on the page are measured, the lists' places
  // read again (drawing may have moved them) and the visible range too; each
  // is set only when it changed.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useLayoutEffect(() => {
    watch();
    const area = areaRef.current;
    if (area) {
      const origin = area.getBoundingClientRect().top;
      let moved = false;
      for (const list of area.querySelectorAll<HTMLElement>('[data-list]')) {
        const key = list.dataset.list!;
        const top = list.getBoundingClientRect().top - origin + list.clientTop;
        const before = tops.current.get(key);
        if (before === undefined || Math.abs(before - top) >= 0.5) {
          tops.current.set(key, top);
          moved = true;
        }
      }
      if (moved) setPlacesRead((count) => count + 1);
    }
    check();
  });

  // How high each row is as far as known: measured, else as a measured row
  // of the same estimate, else estimated.
  const heightOf = useMemo(
    () => {
      const alike = new Map<number, number>();
      for (const list of lists)
        for (const id of list.ids) {
          const known = sizes.get(id);
          if (known) alike.set(estimate(id), known.height);
        }
      return (id: string) => {
        const guess = estimate(id);
        return sizes.get(id)?.height ?? alike.get(guess) ?? guess;
      };
    },
    // `version` counts the measurements taken since (`sizes` is read here).
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [lists, estimate, version],
  );
  guessed.current = heightOf;
  return useMemo(
    () => drawnRows(lists, tops.current, heightOf, range, [focused, keep]),
    // `placesRead` counts the places read since (`tops` is read here).
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [lists, heightOf, range, focused, keep, placesRead],
  );
}
