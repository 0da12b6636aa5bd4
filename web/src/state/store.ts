// The one place the pages' state lives. It is fed, in this order, by the boot
// variable the host injects before the page's scripts run, the answer to
// "ready", every bridge answer that carries "home" (the whole state), and the
// host's pushes (window.orvello.update). Each of these is a complete state
// document and replaces the previous one: no section keeps a copy of a device.
//
// The host's other calls land here too: navigate(section) for the ten
// sections (any other name is ignored), selectDevice(id), editDevice(id) and
// visibility(visible). Sections read the derived values below.
import { batch, computed, signal } from '@preact/signals';

import { isObject, observeStateAnswers } from '../bridge/bridge';
import type { DeviceRecord, Preferences, StateDocument } from '../bridge/methods';
import { plainName } from '../bridge/names';

export const SECTIONS = [
  'overview',
  'cameras',
  'devices',
  'rooms',
  'scenes',
  'recordings',
  'connections',
  'settings',
  'activity',
  'discovery',
] as const;
export type Section = (typeof SECTIONS)[number];

export function isSection(value: unknown): value is Section {
  return typeof value === 'string' && (SECTIONS as readonly string[]).includes(value);
}

export type Theme = 'light' | 'dark';

function listOf<T>(value: unknown, keep: (item: unknown) => item is T): T[] {
  return Array.isArray(value) ? value.filter(keep) : [];
}

function isDevice(item: unknown): item is DeviceRecord {
  return isObject(item) && typeof item.id === 'string';
}

// A device's name and room as the pages show them: without direction
// controls (bridge/names.ts), the id or "Home" when there is none.
export function deviceName(device: DeviceRecord): string {
  const name = typeof device.name === 'string' ? plainName(device.name) : '';
  return name.trim() ? name : plainName(device.id);
}

export function deviceRoom(device: DeviceRecord): string {
  const room = typeof device.room === 'string' ? plainName(device.room) : '';
  return room.trim() ? room : 'Home';
}

// One collator for every sort by name (a collator made for each comparison
// costs more than the comparison).
export const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

const byName = (a: DeviceRecord, b: DeviceRecord) =>
  collator.compare(deviceName(a), deviceName(b)) || a.id.localeCompare(b.id);

// Whether two JSON values are equal.
export function sameJson(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null) return false;
  if (Array.isArray(a)) {
    if (!Array.isArray(b) || a.length !== b.length) return false;
    for (let i = 0; i < a.length; i++) if (!sameJson(a[i], b[i])) return false;
    return true;
  }
  if (Array.isArray(b)) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    if (!Object.prototype.hasOwnProperty.call(b, key)) return false;
    if (!sameJson((a as Record<string, unknown>)[key], (b as Record<string, unknown>)[key])) return false;
  }
  return true;
}

// The records of a new document, each one equal to a record of the previous
// list kept as that very object, and the previous list itself when nothing
// changed: a push that changes one device leaves every other device (and
// what shows it) as it was.
function keepUnchanged(previous: DeviceRecord[], next: DeviceRecord[]): DeviceRecord[] {
  const before = new Map(previous.map((record) => [record.id, record]));
  let same = previous.length === next.length;
  const kept = next.map((record, index) => {
    const old = before.get(record.id);
    const chosen = old !== undefined && sameJson(old, record) ? old : record;
    if (chosen !== previous[index]) same = false;
    return chosen;
  });
  return same ? previous : kept;
}

export function createStore() {
  const document = signal<StateDocument>({});
  const section = signal<Section>('overview');
  const visible = signal(true);
  const selectedDevice = signal<string | null>(null);
  // Counts the host's selectDevice calls: the same id asked for again is a
  // new request to bring that device into view.
  const selections = signal(0);
  const editingDevice = signal<string | null>(null);
  // Whether the desktop prefers dark colours (prefers-color-scheme).
  const systemDark = signal(false);

  const home = computed(() => (isObject(document.value.home) ? document.value.home : {}));
  const preferences = computed<Preferences>(() => (isObject(home.value.preferences) ? home.value.preferences : {}));
  let lastDevices: DeviceRecord[] = [];
  let lastCameras: DeviceRecord[] = [];
  const devices = computed(() => (lastDevices = keepUnchanged(lastDevices, listOf(document.value.devices, isDevice))));
  const cameras = computed(() => (lastCameras = keepUnchanged(lastCameras, listOf(document.value.cameras, isDevice))));
  const devicesById = computed(() => new Map(devices.value.map((device) => [device.id, device])));
  // The devices of the home (not excluded), by room, rooms and devices in
  // name order. While no device is added, removed, renamed, moved or
  // excluded, the order found before is kept and only the records change.
  let lastOrder: { key: string; rooms: [string, string[]][] } = { key: '', rooms: [] };
  const devicesByRoom = computed(() => {
    const shown = devices.value.filter((device) => device.excluded !== true);
    const key = shown.map((device) => `${device.id}\u0000${deviceName(device)}\u0000${deviceRoom(device)}`).join('\u0001');
    if (key !== lastOrder.key) {
      const rooms = new Map<string, DeviceRecord[]>();
      for (const device of shown) {
        const room = deviceRoom(device);
        if (!rooms.has(room)) rooms.set(room, []);
        rooms.get(room)!.push(device);
      }
      const sorted = [...rooms.entries()].sort(([a], [b]) => collator.compare(a, b));
      lastOrder = { key, rooms: sorted.map(([room, list]) => [room, [...list].sort(byName).map((d) => d.id)]) };
    }
    const byId = new Map(shown.map((device) => [device.id, device]));
    return new Map(lastOrder.rooms.map(([room, ids]) => [room, ids.map((id) => byId.get(id)!)]));
  });
  const warnings = computed(() => listOf(document.value.warnings, (w): w is string => typeof w === 'string'));
  const theme = computed<Theme>(() => {
    const appearance = preferences.value.appearance;
    if (appearance === 'dark' || appearance === 'light') return appearance;
    return systemDark.value ? 'dark' : 'light';
  });
  const density = computed(() => (preferences.value.density === 'compact' ? 'compact' : 'comfortable'));
  const reduceMotion = computed(() => document.value.accessibility?.reduceMotion === true);
  const reduceTransparency = computed(() => document.value.accessibility?.reduceTransparency === true);
  const homeName = computed(() => (typeof home.value.name === 'string' ? plainName(home.value.name) : ''));

  // Takes a complete state document (a push, or an answer with "home").
  function update(value: unknown) {
    if (!isObject(value)) return;
    document.value = value as StateDocument;
  }

  // Takes the boot variable: the state at the window's construction and the
  // section to show first.
  function boot(value: unknown) {
    if (!isObject(value)) return;
    batch(() => {
      update(value);
      if (isSection(value.section)) section.value = value.section;
    });
  }

  function navigate(name: unknown) {
    if (isSection(name)) section.value = name;
  }

  function selectDevice(id: unknown) {
    if (typeof id !== 'string') return;
    batch(() => {
      selectedDevice.value = id;
      selections.value++;
    });
  }

  function editDevice(id: unknown) {
    if (typeof id === 'string') editingDevice.value = id;
  }

  return {
    document,
    section,
    visible,
    selectedDevice,
    selections,
    editingDevice,
    systemDark,
    home,
    homeName,
    preferences,
    devices,
    cameras,
    devicesById,
    devicesByRoom,
    warnings,
    theme,
    density,
    reduceMotion,
    reduceTransparency,
    update,
    boot,
    navigate,
    selectDevice,
    editDevice,
  };
}

export type Store = ReturnType<typeof createStore>;

// The page's store, fed by every state answer of the bridge.
export const store = createStore();
observeStateAnswers((answer) => store.update(answer));

// Defines what the main window's host calls (window.orvello). The quick panel
// and the room view define only update and visibility.
export function hostCalls(target: Store) {
  return {
    update: (state: unknown) => target.update(state),
    visibility: (visible: unknown) => {
      target.visible.value = visible === true;
    },
    navigate: (section: unknown) => target.navigate(section),
    selectDevice: (id: unknown) => target.selectDevice(id),
    editDevice: (id: unknown) => target.editDevice(id),
  };
}

// Follows the desktop's colour preference (used when "appearance" is
// "system").
export function followSystemColours(target: Store) {
  const query = globalThis.matchMedia?.('(prefers-color-scheme: dark)');
  if (!query) return;
  target.systemDark.value = query.matches;
  query.addEventListener('change', (event) => {
    target.systemDark.value = event.matches;
  });
}
