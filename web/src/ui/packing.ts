// Where tiles stand on a canvas when each is as high as its content needs.
// The layout gives every tile a slot (left, width, top and a least height);
// the tile's height is its content's, never less than the slot's. Tiles are
// placed in reading order (top to bottom, then left to right, by their
// slots), each at its slot's width:
// - packed (the resting overview, the quick panel): at its slot's left, as
//   high up as the tiles placed before it allow, so no hole is left above
//   any tile; and when an empty place higher up, anywhere across the canvas,
//   holds the whole tile above where it would stand, it stands there instead
//   (the topmost such place, then the nearest to its slot's left), so no
//   hole is left that a later tile could fill;
// - kept (while arranging): at its slot's left and top, or lower when a tile
//   placed before it reaches further down, so what the user moves stays
//   where it is put and no two tiles overlap.
// Each tile's top is the highest bottom of the tiles before it over its
// columns: a skyline of the bottoms reached so far answers that without
// comparing every pair. The empty places of a packed canvas are kept as the
// largest empty rectangles (each as wide and as high as it can be; the
// lowest open downwards), those no tile could take left out.

export interface Slot {
  id: string;
  left: number;
  top: number;
  width: number;
}

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

// Slots in reading order: by top, then left, then id.
export function byReadingOrder<T extends Slot>(slots: T[]): T[] {
  return [...slots].sort((a, b) => a.top - b.top || a.left - b.left || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
}

// The bottoms reached so far, as runs [from, to) of equal height, in order
// and without gaps (the first from 0, the last to Infinity).
interface Run {
  from: number;
  to: number;
  bottom: number;
}

function highest(runs: Run[], from: number, to: number): number {
  let bottom = 0;
  for (const run of runs) {
    if (run.to <= from) continue;
    if (run.from >= to) break;
    bottom = Math.max(bottom, run.bottom);
  }
  return bottom;
}

// Lays a tile reaching down to `bottom` over [from, to) onto the runs, in
// place: each column keeps the lower of its bottom and the tile's (a tile in
// a hole leaves the bottoms over it as they were). Only the runs the tile
// covers are split, raised and merged with their neighbours: placing the
// tiles of a large home allocates next to nothing.
function raise(runs: Run[], from: number, to: number, bottom: number): void {
  let first = 0;
  while (runs[first].to <= from) first++;
  if (runs[first].from < from) {
    const run = runs[first];
    runs.splice(first + 1, 0, { from, to: run.to, bottom: run.bottom });
    run.to = from;
    first++;
  }
  let end = first;
  for (; end < runs.length && runs[end].from < to; end++) {
    const run = runs[end];
    if (run.to > to) {
      runs.splice(end + 1, 0, { from: to, to: run.to, bottom: run.bottom });
      run.to = to;
    }
    run.bottom = Math.max(run.bottom, bottom);
  }
  // Neighbours of one height become one run.
  for (let at = Math.max(first - 1, 0); at < end && at + 1 < runs.length; ) {
    if (runs[at].bottom === runs[at + 1].bottom) {
      runs[at].to = runs[at + 1].to;
      runs.splice(at + 1, 1);
      end--;
    } else {
      at++;
    }
  }
}

// An empty place: [left, right) by [top, bottom), the bottom Infinity for
// the places open downwards.
interface Empty {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

const inside = (inner: Empty, outer: Empty) =>
  inner.left >= outer.left && inner.right <= outer.right && inner.top >= outer.top && inner.bottom <= outer.bottom;

// The largest empty rectangles once `box` is taken, those narrower or lower
// than any tile left out. Only the parts cut from the rectangles the box
// reaches into can lie inside another (the others were largest before).
function take(empty: Empty[], box: Box, narrowest: number, lowest: number): Empty[] {
  const right = box.left + box.width;
  const bottom = box.top + box.height;
  const kept: Empty[] = [];
  const cut: Empty[] = [];
  const part = (left: number, right: number, top: number, bottom: number) => {
    if (right - left >= narrowest && bottom - top >= lowest) cut.push({ left, right, top, bottom });
  };
  for (const place of empty) {
    if (place.left >= right || box.left >= place.right || place.top >= bottom || box.top >= place.bottom) {
      kept.push(place);
      continue;
    }
    if (place.left < box.left) part(place.left, box.left, place.top, place.bottom);
    if (right < place.right) part(right, place.right, place.top, place.bottom);
    if (place.top < box.top) part(place.left, place.right, place.top, box.top);
    if (bottom < place.bottom) part(place.left, place.right, bottom, place.bottom);
  }
  const untouched = kept.length;
  for (let index = 0; index < cut.length; index++) {
    const place = cut[index];
    let within = false;
    for (let at = 0; at < untouched && !within; at++) within = inside(place, kept[at]);
    for (let at = 0; at < cut.length && !within; at++)
      within = at !== index && inside(place, cut[at]) && (!inside(cut[at], place) || at < index);
    if (!within) kept.push(place);
  }
  return kept;
}

// The boxes of `slots` (in the order given: reading order) with the heights
// `heightOf` gives, on a canvas `width` pixels wide (by default as wide as
// the slots reach).
export function placeTiles(
  slots: Slot[],
  heightOf: (id: string) => number,
  mode: 'packed' | 'kept',
  width?: number,
): Map<string, Box> {
  const heights = slots.map((slot) => Math.max(0, heightOf(slot.id)));
  const widths = slots.map((slot) => Math.max(1, slot.width));
  const canvas = Math.max(width ?? 0, ...slots.map((slot, index) => slot.left + widths[index]));
  const narrowest = Math.min(...widths);
  const lowest = Math.min(...heights.filter((height) => height > 0));
  let empty: Empty[] = [{ left: 0, right: canvas, top: 0, bottom: Infinity }];
  const runs: Run[] = [{ from: 0, to: Infinity, bottom: 0 }];
  const boxes = new Map<string, Box>();
  for (let index = 0; index < slots.length; index++) {
    const slot = slots[index];
    const width = widths[index];
    const height = heights[index];
    const reached = highest(runs, slot.left, slot.left + width);
    let left = slot.left;
    let top = mode === 'packed' ? reached : Math.max(reached, slot.top);
    if (mode === 'packed' && height > 0) {
      // A higher empty place that holds the whole tile above where it
      // would stand.
      for (const place of empty) {
        if (place.right - place.left < width || place.bottom - place.top < height) continue;
        if (place.top + height > reached || place.top > top) continue;
        const there = Math.min(Math.max(slot.left, place.left), place.right - width);
        if (place.top < top || Math.abs(there - slot.left) < Math.abs(left - slot.left)) {
          left = there;
          top = place.top;
        }
      }
    }
    const box = { left, top, width, height };
    if (mode === 'packed' && height > 0) empty = take(empty, box, narrowest, lowest);
    boxes.set(slot.id, box);
    raise(runs, left, left + width, top + height);
  }
  return boxes;
}

// The canvas height the boxes need.
export function extent(boxes: Iterable<Box>): number {
  let bottom = 0;
  for (const box of boxes) bottom = Math.max(bottom, box.top + box.height);
  return bottom;
}

// The boxes that reach into [from, to) (canvas pixels).
export function within<T extends { id: string }>(order: T[], boxes: Map<string, Box>, from: number, to: number): T[] {
  return order.filter((slot) => {
    const box = boxes.get(slot.id);
    return box !== undefined && box.top < to && box.top + box.height > from;
  });
}
