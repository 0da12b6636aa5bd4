// The quick panel's tiles and size. The tiles follow the overview's rules
// (shared/tiles/layout.ts) with the "menuLayout" preference and its canvas
// width "menuLayoutCanvasWidth"; while no layout is stored the favourites come
// first. The panel asks the host for the size of its content, inside the
// range the host accepts.
import type { DeviceRecord, LayoutItem } from '../bridge/methods';
import { defaultSize } from '../shared/tiles/controls';
import { arrange } from '../shared/tiles/layout';
import { collator, deviceName, deviceRoom } from '../state/store';

export const PANEL_MIN_WIDTH = 520;
export const PANEL_MAX_WIDTH = 1500;
export const PANEL_MIN_HEIGHT = 420;
export const PANEL_MAX_HEIGHT = 1100;

// The home's devices in the panel's order: not excluded, favourites first,
// each group by room and then by name.
export function panelDevices(devices: DeviceRecord[]): DeviceRecord[] {
  return devices
    .filter((device) => device.excluded !== true)
    .sort(
      (a, b) =>
        Number(b.favourite === true) - Number(a.favourite === true) ||
        collator.compare(deviceRoom(a), deviceRoom(b)) ||
        collator.compare(deviceName(a), deviceName(b)) ||
        a.id.localeCompare(b.id),
    );
}

// The panel's tiles on a canvas `canvas` pixels wide: the stored layout's
// items, then every device it does not name in the panel's order.
export function panelItems(stored: unknown, devices: DeviceRecord[], canvas: number): LayoutItem[] {
  const ordered = panelDevices(devices);
  return arrange(
    stored,
    ordered.map((device) => ({ id: device.id, size: defaultSize(device) })),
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
