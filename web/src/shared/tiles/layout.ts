// The overview's tile geometry, kept in the "overviewLayout" preference.
//
// An item places one tile: "id" ("device:" and the device id), "size"
// (small, medium or large: how much the tile shows), "hidden", and optional
// geometry: "x" and "width" as fractions of the canvas width, "y" and
// "height" in pixels; "minimized" shows only the tile's header, and at most
// one item is "maximized" (it fills the canvas). Everything here is pure: the
// overview renders what these functions return and saves what forSaving()
// returns, which the native validator accepts (its rules are mirrored in
// layoutProblem()).
import type { LayoutItem } from '../../bridge/methods';
import { graphemes } from '../text';

export type TileSize = LayoutItem['size'];
export const SIZES: readonly TileSize[] = ['small', 'medium', 'large'];

export const TILE_PREFIX = 'device:';
export const MAX_ITEMS = 400;
export const MAX_ID_LENGTH = 120;
export const MIN_HEIGHT = 120;
export const MAX_HEIGHT = 1600;
export const MAX_Y = 100000;
export const MIN_WIDTH_FRACTION = 0.000001;
export const MIN_CANVAS = 120;
export const MAX_CANVAS = 10000;
// The pixel grid tiles snap to, and the smallest width a tile is given.
export const GRID = 8;
export const MIN_TILE_PX = 160;

// A new tile's width by its size; its height is its content's (the least
// height a slot may have, which the user may raise).
const DEFAULT_PX: Record<TileSize, { width: number; height: number }> = {
  small: { width: 232, height: MIN_HEIGHT },
  medium: { width: 312, height: MIN_HEIGHT },
  large: { width: 464, height: MIN_HEIGHT },
};

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export function tileIdFor(deviceId: string): string {
  return TILE_PREFIX + deviceId;
}

export function deviceIdOf(tileId: string): string | null {
  return tileId.startsWith(TILE_PREFIX) ? tileId.slice(TILE_PREFIX.length) : null;
}

// Whether a tile id can be stored: not blank, at most 120 characters.
export function storableId(id: string): boolean {
  return id.trim() !== '' && graphemes(id) <= MAX_ID_LENGTH;
}

const KEYS = new Set(['id', 'size', 'hidden', 'x', 'width', 'y', 'height', 'minimized', 'maximized']);
const RANGES: [keyof LayoutItem, number, number][] = [
  ['x', 0, 1],
  ['width', MIN_WIDTH_FRACTION, 1],
  ['y', 0, MAX_Y],
  ['height', MIN_HEIGHT, MAX_HEIGHT],
];

// The sentence the native validator answers for `layout`, or null when it
// accepts it (the same rules, in the same order).
export function layoutProblem(layout: unknown): string | null {
  const objects = Array.isArray(layout) && layout.every((i) => typeof i === 'object' && i !== null && !Array.isArray(i));
  if (!objects || (layout as unknown[]).length > MAX_ITEMS) return 'Choose at most 400 overview items.';
  const ids = new Set<string>();
  let maximized = 0;
  for (const item of layout as Record<string, unknown>[]) {
    const id = item.id;
    const identity =
      Object.keys(item).every((key) => KEYS.has(key)) &&
      typeof id === 'string' &&
      storableId(id) &&
      !ids.has(id) &&
      typeof item.size === 'string' &&
      (SIZES as readonly string[]).includes(item.size) &&
      typeof item.hidden === 'boolean';
    if (!identity) return 'Each overview item needs a unique identifier, a supported size and a visibility choice.';
    ids.add(id as string);
    for (const [key, lowest, highest] of RANGES) {
      if (!(key in item)) continue;
      const value = item[key];
      if (typeof value !== 'number' || !Number.isFinite(value) || value < lowest || value > highest)
        return 'Invalid widget dimensions.';
    }
    for (const key of ['minimized', 'maximized']) {
      if (key in item && typeof item[key] !== 'boolean') return 'Invalid widget window state.';
    }
    if (item.maximized === true) maximized++;
  }
  if (maximized > 1) return 'Maximize one widget at a time.';
  return null;
}

export function hasGeometry(item: LayoutItem): boolean {
  return [item.x, item.width, item.y, item.height].every((v) => typeof v === 'number' && Number.isFinite(v));
}

export function canvasWidthFor(pixels: number): number {
  return Math.min(MAX_CANVAS, Math.max(MIN_CANVAS, Math.round(pixels)));
}

const clamp = (value: number, lowest: number, highest: number) => Math.min(highest, Math.max(lowest, value));
const snap = (pixels: number) => Math.round(pixels / GRID) * GRID;
const fraction = (value: number) => Math.round(value * 1e6) / 1e6;

// The tile's rectangle in pixels on a canvas `canvas` pixels wide. An item
// without geometry has none (place() gives it one).
// Whole pixels: the fractions' rounding never makes neighbours overlap.
export function rectOf(item: LayoutItem, canvas: number): Rect {
  const width = Math.min(canvas, Math.max(MIN_TILE_PX, Math.round((item.width ?? 0) * canvas)));
  const left = clamp(Math.round((item.x ?? 0) * canvas), 0, Math.max(0, canvas - width));
  return { left, top: item.y ?? 0, width, height: item.height ?? MIN_HEIGHT };
}

// The item with its geometry set from a pixel rectangle, snapped to the grid,
// kept on the canvas and inside the validator's ranges.
export function withRect(item: LayoutItem, rect: Rect, canvas: number): LayoutItem {
  const widthPx = clamp(snap(rect.width), Math.min(MIN_TILE_PX, canvas), canvas);
  const leftPx = clamp(snap(rect.left), 0, canvas - widthPx);
  const x = clamp(fraction(leftPx / canvas), 0, 1);
  let width = clamp(fraction(widthPx / canvas), MIN_WIDTH_FRACTION, 1);
  if (x + width > 1) width = Math.max(MIN_WIDTH_FRACTION, Math.floor((1 - x) * 1e6) / 1e6);
  return {
    ...item,
    x,
    width,
    y: clamp(snap(rect.top), 0, MAX_Y),
    height: clamp(snap(rect.height), MIN_HEIGHT, MAX_HEIGHT),
  };
}

function overlaps(a: Rect, b: Rect): boolean {
  return a.left < b.left + b.width && b.left < a.left + a.width && a.top < b.top + b.height && b.top < a.top + a.height;
}

// Gives every visible item without geometry a place: in rows, left to right,
// below every placed tile.
export function place(items: LayoutItem[], canvas: number): LayoutItem[] {
  let bottom = 0;
  for (const item of items) {
    if (item.hidden || !hasGeometry(item)) continue;
    const rect = rectOf(item, canvas);
    bottom = Math.max(bottom, rect.top + rect.height);
  }
  let left = 0;
  let top = bottom === 0 ? 0 : snap(bottom + GRID);
  let rowHeight = 0;
  return items.map((item) => {
    if (item.hidden || hasGeometry(item)) return item;
    const wanted = DEFAULT_PX[item.size] ?? DEFAULT_PX.small;
    const width = Math.min(wanted.width, canvas);
    if (left > 0 && left + width > canvas) {
      left = 0;
      top += rowHeight;
      rowHeight = 0;
    }
    const placed = withRect(item, { left, top, width, height: wanted.height }, canvas);
    const rect = rectOf(placed, canvas);
    left = rect.left + rect.width;
    rowHeight = Math.max(rowHeight, rect.height);
    return placed;
  });
}

// The layout the overview shows: the stored items (all of them, also those of
// devices that are gone, so a save keeps them), then an item for every device
// the stored layout does not name, then places for items without geometry.
export function arrange(
  stored: unknown,
  devices: { id: string; size: TileSize }[],
  canvas: number,
): LayoutItem[] {
  const items: LayoutItem[] = [];
  const seen = new Set<string>();
  if (Array.isArray(stored)) {
    for (const entry of stored) {
      if (typeof entry !== 'object' || entry === null) continue;
      const item = entry as LayoutItem;
      if (typeof item.id !== 'string' || seen.has(item.id)) continue;
      if (!(SIZES as readonly string[]).includes(item.size)) continue;
      seen.add(item.id);
      items.push({ ...item, hidden: item.hidden === true });
    }
  }
  for (const device of devices) {
    const id = tileIdFor(device.id);
    if (seen.has(id)) continue;
    seen.add(id);
    items.push({ id, size: device.size, hidden: false });
  }
  return place(items, canvas);
}

// Moves the tile `id` to `rect` and pushes every tile it now covers down
// below it (and so on), so no two visible tiles overlap.
export function moveTile(items: LayoutItem[], id: string, rect: Rect, canvas: number): LayoutItem[] {
  const moved = items.find((item) => item.id === id);
  if (!moved) return items;
  const result = new Map(items.map((item) => [item.id, item]));
  const fixed: Rect[] = [];
  const placedMoved = withRect(moved, rect, canvas);
  result.set(id, placedMoved);
  fixed.push(rectOf(placedMoved, canvas));
  const others = items
    .filter((item) => item.id !== id && !item.hidden && hasGeometry(item))
    .sort((a, b) => (a.y ?? 0) - (b.y ?? 0) || (a.x ?? 0) - (b.x ?? 0));
  for (const other of others) {
    let rect = rectOf(other, canvas);
    let blocker = fixed.find((f) => overlaps(f, rect));
    while (blocker) {
      rect = { ...rect, top: blocker.top + blocker.height };
      blocker = fixed.find((f) => overlaps(f, rect));
    }
    if (rect.top !== rectOf(other, canvas).top) result.set(other.id, withRect(other, rect, canvas));
    fixed.push(rectOf(result.get(other.id)!, canvas));
  }
  return items.map((item) => result.get(item.id)!);
}

export function update(items: LayoutItem[], id: string, change: Partial<LayoutItem>): LayoutItem[] {
  return items.map((item) => (item.id === id ? { ...item, ...change } : item));
}

// A new size, with the size's own tile dimensions.
export function resize(items: LayoutItem[], id: string, size: TileSize, canvas: number): LayoutItem[] {
  const item = items.find((i) => i.id === id);
  if (!item) return items;
  const rect = item && hasGeometry(item) ? rectOf(item, canvas) : { left: 0, top: 0, width: 0, height: 0 };
  const wanted = DEFAULT_PX[size];
  return moveTile(update(items, id, { size }), id, { ...rect, width: wanted.width, height: wanted.height }, canvas);
}

// Maximizes one tile (every other is no longer maximized) or ends it.
export function maximize(items: LayoutItem[], id: string, on: boolean): LayoutItem[] {
  return items.map((item) => {
    if (item.id === id) return { ...item, maximized: on, minimized: on ? false : item.minimized };
    return item.maximized ? { ...item, maximized: false } : item;
  });
}

// The items as they are saved: only known keys with valid values, at most
// 400 items, ids the validator accepts, one maximized tile at most.
export function forSaving(items: LayoutItem[]): LayoutItem[] {
  const saved: LayoutItem[] = [];
  const ids = new Set<string>();
  let maximized = false;
  for (const item of items) {
    if (saved.length >= MAX_ITEMS) break;
    if (!storableId(item.id) || ids.has(item.id) || !(SIZES as readonly string[]).includes(item.size)) continue;
    ids.add(item.id);
    const out: LayoutItem = { id: item.id, size: item.size, hidden: item.hidden === true };
    if (hasGeometry(item)) {
      out.x = clamp(fraction(item.x!), 0, 1);
      out.width = clamp(fraction(item.width!), MIN_WIDTH_FRACTION, 1);
      out.y = clamp(Math.round(item.y!), 0, MAX_Y);
      out.height = clamp(Math.round(item.height!), MIN_HEIGHT, MAX_HEIGHT);
    }
    if (typeof item.minimized === 'boolean') out.minimized = item.minimized;
    if (item.maximized === true && !maximized) {
      out.maximized = true;
      maximized = true;
    } else if (typeof item.maximized === 'boolean') {
      out.maximized = false;
    }
    saved.push(out);
  }
  return saved;
}

// The preferences that store a layout: the overview's ("overviewLayout") or
// the quick panel's ("menuLayout"), with the canvas width it was made on.
export function layoutPreferences(place: 'overview' | 'menu', items: LayoutItem[], canvas: number) {
  return {
    [`${place}Layout`]: forSaving(items),
    [`${place}LayoutCanvasWidth`]: canvasWidthFor(canvas),
    [`${place}LayoutVersion`]: 2,
  };
}

// The slots of visible tiles on a canvas `canvas` pixels wide, as the
// canvas places them (ui/packing.ts): each at its place, or all in one
// column (`stacked`), at least as high as its stored height (a minimized
// tile as high as its header).
//
// Tiles that stood side by side where the layout was made stand side by
// side on any canvas: the narrowest width a tile is given, and places
// rounded to whole pixels, would otherwise let a tile reach a pixel or more
// under the tile on its left, and so stand a whole tile lower at rest,
// leaving a hole beside that tile. So each stands at least at the right edge
// of the tiles it stood beside (on its left, over some of its height); one
// that no longer fits there starts a new line under them at the canvas's
// left edge, and the tiles that stood beside it follow it on that line.
export function canvasSlots(
  items: LayoutItem[],
  canvas: number,
  stacked: boolean,
): { id: string; left: number; top: number; width: number; least: number }[] {
  const slots = items.map((item) => {
    const rect = rectOf(item, canvas);
    const least = item.minimized ? 0 : rect.height;
    return stacked
      ? { id: item.id, left: 0, top: rect.top, width: canvas, least }
      : { id: item.id, left: rect.left, top: rect.top, width: rect.width, least };
  });
  if (!stacked) keepSideBySide(items, slots, canvas);
  return slots;
}

// Fractions are kept to six places: tiles that touched may differ by that.
const TOUCHING = 2e-6;

function keepSideBySide(items: LayoutItem[], slots: { left: number; top: number; width: number }[], canvas: number) {
  const tiles = items.map((item, index) => ({
    slot: slots[index],
    x: item.x ?? 0,
    right: (item.x ?? 0) + (item.width ?? 0),
    y: slots[index].top,
    bottom: slots[index].top + (item.height ?? MIN_HEIGHT),
    line: 0,
  }));
  // The tiles by their top edge, to find those over some of a tile's height.
  const byTop = [...tiles].sort((a, b) => a.y - b.y);
  let tallest = 0;
  for (const tile of tiles) tallest = Math.max(tallest, tile.bottom - tile.y);
  const firstFrom = (y: number) => {
    let low = 0;
    let high = byTop.length;
    while (low < high) {
      const middle = (low + high) >> 1;
      if (byTop[middle].y < y) low = middle + 1;
      else high = middle;
    }
    return low;
  };
  // From left to right: the tiles a tile stood beside are placed before it.
  for (const tile of [...tiles].sort((a, b) => a.x - b.x)) {
    const from = firstFrom(tile.y - tallest);
    let to = from;
    let line = -1;
    for (; to < byTop.length && byTop[to].y < tile.bottom; to++) {
      const other = byTop[to];
      if (other.bottom > tile.y && other.x < tile.x && other.right <= tile.x + TOUCHING) line = Math.max(line, other.line);
    }
    if (line < 0) continue;
    let left = line === 0 ? tile.slot.left : 0;
    for (let i = from; i < to; i++) {
      const other = byTop[i];
      if (other.line === line && other.bottom > tile.y && other.x < tile.x && other.right <= tile.x + TOUCHING)
        left = Math.max(left, other.slot.left + other.slot.width);
    }
    if (left > 0 && left + tile.slot.width > canvas) {
      line += 1;
      left = 0;
    }
    tile.line = line;
    tile.slot.left = left;
    // A tile on a new line comes, in reading order, after those above it.
    if (line > 0)
      for (let i = from; i < to; i++) {
        const other = byTop[i];
        if (other.line < line && other.bottom > tile.y && other.x < tile.x && other.right <= tile.x + TOUCHING)
          tile.slot.top = Math.max(tile.slot.top, other.slot.top + Math.max(1, other.bottom - other.y));
      }
  }
}
