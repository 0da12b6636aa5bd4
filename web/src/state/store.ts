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

export function deviceName(device: DeviceRecord): string {
  return typeof device.name === 'string' && device.name.trim() ? device.name : device.id;
}

export function deviceRoom(device: DeviceRecord): string {
  return typeof device.room === 'string' && device.room.trim() ? device.room : 'Home';
}

const byName = (a: DeviceRecord, b: DeviceRecord) =>
  deviceName(a).localeCompare(deviceName(b), undefined, { sensitivity: 'base' }) || a.id.localeCompare(b.id);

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
  const devices = computed(() => listOf(document.value.devices, isDevice));
  const cameras = computed(() => listOf(document.value.cameras, isDevice));
  const devicesById = computed(() => new Map(devices.value.map((device) => [device.id, device])));
  // The devices of the home (not excluded), by room, rooms and devices in
  // name order.
  const devicesByRoom = computed(() => {
    const rooms = new Map<string, DeviceRecord[]>();
    for (const device of devices.value) {
      if (device.excluded === true) continue;
      const room = deviceRoom(device);
      if (!rooms.has(room)) rooms.set(room, []);
      rooms.get(room)!.push(device);
    }
    const sorted = [...rooms.entries()].sort(([a], [b]) => a.localeCompare(b, undefined, { sensitivity: 'base' }));
    return new Map(sorted.map(([room, list]) => [room, [...list].sort(byName)]));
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
  const homeName = computed(() => (typeof home.value.name === 'string' ? home.value.name : ''));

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
