// The one place the pages' state lives. It is fed, in this order, by the boot
// variable the host injects before the page's scripts run, the answer to
// "ready", every bridge answer that carries "home" (the whole state), and the
// host's pushes: a complete state document (window.orvello.update) replaces
// the previous one; a change (window.orvello.change, after the host's first
// push: app/web/state_change.h) gives the members and device records that
// changed. No section keeps a copy of a device.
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

// Whether two lists hold the same devices, in the same order, under the same
// names and rooms.
function sameOrder(before: DeviceRecord[], after: DeviceRecord[]): boolean {
  if (before.length !== after.length) return false;
  return after.every((device, index) => {
    const old = before[index];
    return (
      old === device ||
      (old.id === device.id && deviceName(old) === deviceName(device) && deviceRoom(old) === deviceRoom(device))
    );
  });
}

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
// what shows it) as it was. `keptFor` remembers the record kept for each
// record of a document (itself, or the equal one before it): a change leaves
// the records it does not name in the document as they were, so each is
// compared once.
function keepUnchanged(
  previous: DeviceRecord[],
  next: DeviceRecord[],
  keptFor: WeakMap<DeviceRecord, DeviceRecord>,
): DeviceRecord[] {
  let before: Map<string, DeviceRecord> | null = null;
  let same = previous.length === next.length;
  const kept = next.map((record, index) => {
    let chosen = keptFor.get(record);
    if (chosen === undefined) {
      const old =
        previous[index]?.id === record.id
          ? previous[index]
          : (before ??= new Map(previous.map((item) => [item.id, item]))).get(record.id);
      chosen = old !== undefined && sameJson(old, record) ? old : record;
      keptFor.set(record, chosen);
    }
    if (chosen !== previous[index]) same = false;
    return chosen;
  });
  return same ? previous : kept;
}

// The document `change` makes of `current` (app/web/state_change.h): its
// "set" members assigned, its "drop" members deleted, and each record of
// "records" put at its place in a copy of its list. What does not fit (a
// place outside the list, a list the document lacks) is left out.
export function changedDocument(current: StateDocument, change: Record<string, unknown>): StateDocument {
  const next: Record<string, unknown> = { ...current };
  if (isObject(change.set)) Object.assign(next, change.set);
  if (Array.isArray(change.drop)) for (const key of change.drop) if (typeof key === 'string') delete next[key];
  if (isObject(change.records)) {
    for (const [key, entries] of Object.entries(change.records)) {
      const list = next[key];
      if (!Array.isArray(list) || !Array.isArray(entries)) continue;
      const patched = [...list];
      for (const entry of entries) {
        if (!Array.isArray(entry)) continue;
        const [index, record] = entry as unknown[];
        if (typeof index === 'number' && Number.isInteger(index) && index >= 0 && index < patched.length)
          patched[index] = record;
      }
      next[key] = patched;
    }
  }
  return next as StateDocument;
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
  const keptFor = new WeakMap<DeviceRecord, DeviceRecord>();
  const devices = computed(
    () => (lastDevices = keepUnchanged(lastDevices, listOf(document.value.devices, isDevice), keptFor)),
  );
  const cameras = computed(
    () => (lastCameras = keepUnchanged(lastCameras, listOf(document.value.cameras, isDevice), keptFor)),
  );
  const devicesById = computed(() => new Map(devices.value.map((device) => [device.id, device])));
  // The devices of the home (not excluded), by room, rooms and devices in
  // name order. While no device is added, removed, renamed, moved or
  // excluded, the order found before is kept and only the records change
  // (only the records that changed are looked at).
  let lastOrder: { shown: DeviceRecord[]; rooms: [string, string[]][] } = { shown: [], rooms: [] };
  const devicesByRoom = computed(() => {
    const shown = devices.value.filter((device) => device.excluded !== true);
    if (!sameOrder(lastOrder.shown, shown)) {
      const rooms = new Map<string, DeviceRecord[]>();
      for (const device of shown) {
        const room = deviceRoom(device);
        if (!rooms.has(room)) rooms.set(room, []);
        rooms.get(room)!.push(device);
      }
      const sorted = [...rooms.entries()].sort(([a], [b]) => collator.compare(a, b));
      lastOrder = { shown, rooms: sorted.map(([room, list]) => [room, [...list].sort(byName).map((d) => d.id)]) };
    }
    lastOrder.shown = shown;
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

  // Takes a change of the state document the page holds.
  function change(value: unknown) {
    if (!isObject(value)) return;
    document.value = changedDocument(document.value, value);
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
    change,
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
// defines only update, change and visibility, the room view its own.
export function hostCalls(target: Store) {
  return {
    update: (state: unknown) => target.update(state),
    change: (change: unknown) => target.change(change),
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
