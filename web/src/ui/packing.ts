// Where tiles stand on a canvas when each is as high as its content needs.
// The layout gives every tile a slot (left, width, top and a least height);
// the tile's height is its content's, never less than the slot's. Tiles are
// placed in reading order (top to bottom, then left to right, by their
// slots), each at its slot's left and width:
// - packed (the resting overview, the quick panel): as high up as the tiles
//   placed before it allow, so no hole is left above any tile;
// - kept (while arranging): at its slot's top, or lower when a tile placed
//   before it reaches further down, so what the user moves stays where it is
//   put and no two tiles overlap.
// Each tile's top is the highest bottom of the tiles before it over its
// columns: a skyline of the bottoms reached so far answers that without
// comparing every pair.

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

function raise(runs: Run[], from: number, to: number, bottom: number): Run[] {
  const next: Run[] = [];
  for (const run of runs) {
    if (run.to <= from || run.from >= to) {
      next.push(run);
      continue;
    }
    if (run.from < from) next.push({ from: run.from, to: from, bottom: run.bottom });
    if (next.length === 0 || next[next.length - 1].to <= from) next.push({ from, to, bottom });
    if (run.to > to) next.push({ from: to, to: run.to, bottom: run.bottom });
  }
  // Neighbours of one height become one run.
  const merged: Run[] = [];
  for (const run of next) {
    const last = merged[merged.length - 1];
    if (last && last.bottom === run.bottom && last.to === run.from) last.to = run.to;
    else merged.push({ ...run });
  }
  return merged;
}

// The boxes of `slots` (in the order given: reading order) with the heights
// `heightOf` gives.
export function placeTiles(slots: Slot[], heightOf: (id: string) => number, mode: 'packed' | 'kept'): Map<string, Box> {
  let runs: Run[] = [{ from: 0, to: Infinity, bottom: 0 }];
  const boxes = new Map<string, Box>();
  for (const slot of slots) {
    const width = Math.max(1, slot.width);
    const reached = highest(runs, slot.left, slot.left + width);
    const top = mode === 'packed' ? reached : Math.max(reached, slot.top);
    const height = Math.max(0, heightOf(slot.id));
    boxes.set(slot.id, { left: slot.left, top, width, height });
    runs = raise(runs, slot.left, slot.left + width, top + height);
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
