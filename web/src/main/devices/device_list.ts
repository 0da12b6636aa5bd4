// The Devices section's logic: every device and camera of the home as one
// list, its filters (name, kind, provider), the grouping by room, and the
// rules of the settings form ("device.edit").
import type { DeviceEditParams, DeviceRecord } from '../../bridge/methods';
import { collator, deviceName, deviceRoom } from '../../state/store';
import { nameFits } from '../text';

export interface Entry {
  device: DeviceRecord;
  camera: boolean;
  // The kind shown and filtered on: the record's kind, "camera" for cameras.
  kind: string;
  provider: string;
}

export interface Filter {
  text: string;
  kind: string | null; // null: every kind
  provider: string | null; // null: every provider ("" is the devices without one)
}

export const NO_FILTER: Filter = { text: '', kind: null, provider: null };

const KIND_LABELS: Record<string, string> = {
  light: 'Light',
  switch: 'Switch',
  climate: 'Climate',
  sensor: 'Sensor',
  media: 'Media',
  washer: 'Washer',
  camera: 'Camera',
};

const PROVIDER_LABELS: Record<string, string> = {
  homeassistant: 'Home Assistant',
  hue: 'Hue',
  smartlife: 'Smart Life',
  homekit: 'Apple Home',
  alexa: 'Alexa',
  wiz: 'WiZ',
  lg: 'LG',
  firetv: 'Fire TV',
  tapo: 'Tapo',
};

function capitalised(text: string): string {
  return text ? text[0].toUpperCase() + text.slice(1) : text;
}

export function kindLabel(kind: string): string {
  return KIND_LABELS[kind] ?? (capitalised(kind.replace(/[_-]+/g, ' ')) || 'Device');
}

export function providerLabel(provider: string): string {
  return PROVIDER_LABELS[provider] ?? (provider || 'Orvello');
}

// Devices first, then cameras, each as the snapshot lists them.
export function entriesOf(devices: DeviceRecord[], cameras: DeviceRecord[]): Entry[] {
  const entry = (device: DeviceRecord, camera: boolean): Entry => ({
    device,
    camera,
    kind: camera ? 'camera' : typeof device.kind === 'string' && device.kind ? device.kind : 'device',
    provider: typeof device.provider === 'string' ? device.provider : '',
  });
  return [...devices.map((d) => entry(d, false)), ...cameras.map((c) => entry(c, true))];
}

// The kinds and providers present, for the filters' choices, in label order.
export function choicesOf(entries: Entry[]): { kinds: string[]; providers: string[] } {
  const sorted = (values: Set<string>, label: (v: string) => string) =>
    [...values].sort((a, b) => label(a).localeCompare(label(b)));
  return {
    kinds: sorted(new Set(entries.map((e) => e.kind)), kindLabel),
    providers: sorted(new Set(entries.map((e) => e.provider)), providerLabel),
  };
}

// Whether the filter shows the entry: the text anywhere in the name (case and
// accents aside), the kind and the provider exactly.
export function matches(entry: Entry, filter: Filter): boolean {
  if (filter.kind !== null && entry.kind !== filter.kind) return false;
  if (filter.provider !== null && entry.provider !== filter.provider) return false;
  const text = filter.text.trim();
  if (!text) return true;
  const fold = (value: string) => value.normalize('NFD').replace(/\p{M}/gu, '').toLocaleLowerCase();
  return fold(deviceName(entry.device)).includes(fold(text));
}

// The shown entries by room: rooms in name order, entries by name in each.
export function groupByRoom(entries: Entry[], filter: Filter): [string, Entry[]][] {
  const rooms = new Map<string, Entry[]>();
  for (const entry of entries) {
    if (!matches(entry, filter)) continue;
    const room = deviceRoom(entry.device);
    if (!rooms.has(room)) rooms.set(room, []);
    rooms.get(room)!.push(entry);
  }
  const byName = (a: Entry, b: Entry) =>
    collator.compare(deviceName(a.device), deviceName(b.device)) ||
    a.device.id.localeCompare(b.device.id);
  return [...rooms.entries()]
    .sort(([a], [b]) => collator.compare(a, b))
    .map(([room, list]) => [room, [...list].sort(byName)]);
}

// The notes a device's row carries after its kind and provider.
export function statusNotes(entry: Entry): string[] {
  const device = entry.device;
  const notes: string[] = [];
  if (device.excluded === true) notes.push('Excluded');
  else if (!entry.camera && device.enabled !== true) notes.push('Not enabled');
  if (!entry.camera && device.available !== true) notes.push('Unavailable');
  if (device.favourite === true) notes.push('Favourite');
  return notes;
}

// Whether the row offers switch schedules: a switch with an on/off control.
// ("schedules.add" also wants it enabled and not excluded, and says so.)
export function offersSchedules(device: DeviceRecord): boolean {
  const capabilities = device.capabilities;
  return device.kind === 'switch' && typeof capabilities === 'object' && capabilities !== null && 'power' in capabilities;
}

// A voice-assistant device can be classified as a plain switch once.
export function canClassifyAsSwitch(device: DeviceRecord, camera: boolean): boolean {
  return !camera && device.provider === 'alexa' && device.categoryOverride !== 'switch';
}

export interface SettingsForm {
  name: string;
  room: string;
  enabled: boolean;
  favourite: boolean;
  excluded: boolean;
  asSwitch: boolean;
}

export function formOf(device: DeviceRecord): SettingsForm {
  return {
    name: deviceName(device),
    room: deviceRoom(device),
    enabled: device.enabled === true,
    favourite: device.favourite === true,
    excluded: device.excluded === true,
    asSwitch: device.categoryOverride === 'switch',
  };
}

export const NAME_RULE = 'Enter a name of 1 to 80 characters.';
export const ROOM_RULE = 'Enter a room of 1 to 80 characters.';

export type SettingsOutcome =
  | { params: DeviceEditParams; problem?: undefined }
  | { problem: { field: 'name' | 'room'; text: string }; params?: undefined };

// What "device.edit" is sent for the form: the id and what the user changed
// (the native side keeps a name or room it cannot use without a word, so the
// form checks those first).
export function settingsParams(device: DeviceRecord, camera: boolean, form: SettingsForm): SettingsOutcome {
  if (!nameFits(form.name)) return { problem: { field: 'name', text: NAME_RULE } };
  if (!nameFits(form.room)) return { problem: { field: 'room', text: ROOM_RULE } };
  const before = formOf(device);
  const params: DeviceEditParams = { id: device.id };
  if (form.name !== before.name) params.name = form.name;
  if (form.room !== before.room) params.room = form.room;
  for (const flag of ['enabled', 'favourite', 'excluded'] as const) {
    if (form[flag] !== before[flag]) params[flag] = form[flag];
  }
  if (form.asSwitch && !before.asSwitch && canClassifyAsSwitch(device, camera)) params.categoryOverride = 'switch';
  return { params };
}
