// The quick panel's tiles and size. The tiles follow the overview's rules
// (shared/tiles/layout.ts) with the "menuLayout" preference and its canvas
// width "menuLayoutCanvasWidth"; while no layout is stored the favourites come
// first. The panel asks the host for the size of its content, inside the
// range the host accepts.
import type { LayoutItem } from '../bridge/methods';
import { tileSizeOf } from '../shared/tiles/controls';
import { arrange } from '../shared/tiles/layout';
import { collator, type RecordShape } from '../state/store';

export const PANEL_MIN_WIDTH = 520;
export const PANEL_MAX_WIDTH = 1500;
export const PANEL_MIN_HEIGHT = 420;
export const PANEL_MAX_HEIGHT = 1100;

// The home's devices (their shapes, state/store.ts) in the panel's order:
// not excluded, favourites first, each group by room and then by name.
export function panelDevices(devices: readonly RecordShape[]): RecordShape[] {
  return devices
    .filter((device) => !device.excluded)
    .sort(
      (a, b) =>
        Number(b.favourite) - Number(a.favourite) ||
        collator.compare(a.room, b.room) ||
        collator.compare(a.name, b.name) ||
        a.id.localeCompare(b.id),
    );
}

// The panel's tiles on a canvas `canvas` pixels wide: the stored layout's
// items, then every device it does not name in the panel's order.
export function panelItems(stored: unknown, devices: readonly RecordShape[], canvas: number): LayoutItem[] {
  const ordered = panelDevices(devices);
  return arrange(
    stored,
    ordered.map((device) => ({ id: device.id, size: tileSizeOf(device) })),
    canvas,
  );
}

const clamp = (value: number, lowest: number, highest: number) => Math.min(highest, Math.max(lowest, value));

// The size to ask for ("menu.resize"): whole pixels inside the host's range.
// A size that is no number asks for the smallest.
export function panelSize(width: number, height: number): { width: number; height: number } {
  const whole = (value: number, lowest: number, highest: number) =>
    Number.isFinite(value) ? clamp(Math.ceil(value), lowest, highest) : lowest;
  return {
    width: whole(width, PANEL_MIN_WIDTH, PANEL_MAX_WIDTH),
    height: whole(height, PANEL_MIN_HEIGHT, PANEL_MAX_HEIGHT),
  };
}
