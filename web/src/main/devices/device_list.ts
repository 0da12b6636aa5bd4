// The Devices section's logic: every device and camera of the home as one
// list, its filters (name, kind, provider), the grouping by room, and the
// rules of the settings form ("device.edit").
import type { DeviceEditParams, DeviceRecord } from '../../bridge/methods';
import { collator, deviceName, deviceRoom, type RecordShape } from '../../state/store';
import { checkedName, countText, nameProblem } from '../../shared/text';
import { controlsFor, readingsFor, statusLine, usabilityNotes, waitsToBeEnabled } from '../../shared/tiles/controls';

// A row of the list: its device's (or camera's) shape (state/store.ts: the
// row reads the record itself).
export interface Entry {
  shape: RecordShape;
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
export function entriesOf(devices: readonly RecordShape[], cameras: readonly RecordShape[]): Entry[] {
  const entry = (shape: RecordShape, camera: boolean): Entry => ({
    shape,
    camera,
    kind: camera ? 'camera' : shape.kind || 'device',
    provider: shape.provider,
  });
  return [...devices.map((d) => entry(d, false)), ...cameras.map((c) => entry(c, true))];
}

// The kinds and providers present, for the filters' choices, in label order.
export function choicesOf(entries: Entry[]): { kinds: string[]; providers: string[] } {
  const sorted = (values: Set<string>, label: (v: string) => string) =>
    [...values].sort((a, b) => collator.compare(label(a), label(b)));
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
  return fold(entry.shape.name).includes(fold(text));
}

// The shown entries by room: rooms in name order, entries by name in each.
export function groupByRoom(entries: Entry[], filter: Filter): [string, Entry[]][] {
  const rooms = new Map<string, Entry[]>();
  for (const entry of entries) {
    if (!matches(entry, filter)) continue;
    const room = entry.shape.room;
    if (!rooms.has(room)) rooms.set(room, []);
    rooms.get(room)!.push(entry);
  }
  const byName = (a: Entry, b: Entry) =>
    collator.compare(a.shape.name, b.shape.name) || a.shape.id.localeCompare(b.shape.id);
  return [...rooms.entries()]
    .sort(([a], [b]) => collator.compare(a, b))
    .map(([room, list]) => [room, [...list].sort(byName)]);
}

// The notes a device's (`camera`: a camera's) row carries after its kind and
// provider (`unread`: its source not read since the start, notYetRead):
// whether Orvello uses it, and why a device that cannot be used cannot be,
// as its tile says it (statusLine), right after "Unavailable"; a camera,
// which is neither enabled nor available as a device is, says why it cannot
// be used whenever its record does (the camera helper not ready).
export function statusNotes(device: DeviceRecord, camera: boolean, unread = false): string[] {
  const notes = camera ? (device.excluded === true ? ['Excluded'] : []) : usabilityNotes(device, unread);
  const cameraWhy = typeof device.message === 'string' ? device.message.trim() : '';
  const why = camera ? cameraWhy : unread || device.available === true ? '' : statusLine(device);
  if (why) notes.push(why);
  if (device.favourite === true) notes.push('Favourite');
  return notes;
}

// What enabling a device does (`them`: "it" or "them"), told where a device
// is not enabled yet.
const enablingDoes = (them: string) => `Enabling lets Orvello control ${them} and use ${them} in schedules, groups and scenes.`;
export const ENABLING_TEXT = enablingDoes('it');

// A source with devices not enabled yet (as every newly connected source's
// are, and those a second server of the source brings): those of its devices
// that are available and neither enabled nor excluded, in name order, to
// enable at once. The devices of a source that is disconnected or forgotten
// stay in the home as unavailable ones: they bring no offer.
export interface EnableOffer {
  provider: string;
  label: string;
  ids: string[];
}

// Whether a device of an offer is still to be enabled as the state holds it:
// listed, and neither enabled nor excluded (one enabled, excluded or removed
// meanwhile is done with).
export function stillToEnable(device: DeviceRecord | undefined): device is DeviceRecord {
  return device !== undefined && device.enabled !== true && device.excluded !== true;
}

// What an offer says, true at every moment of its run: how many of its
// devices are not enabled yet as the state shows them (`waiting`, counted
// down while it runs, under which the enabled ones already show), what
// enabling does, and its button, which counts the devices enabled so far
// while it runs (`done`; null while it waits for the user).
export function offerTexts(
  offer: EnableOffer,
  done: number | null,
  waiting: number,
): { title: string; text: string; button: string } {
  const count = offer.ids.length;
  const texts =
    waiting === 0
      ? {
          title:
            count === 1
              ? `The device from ${offer.label} is enabled.`
              : `All ${countText(count)} devices from ${offer.label} are enabled.`,
          text: `Orvello can control ${count === 1 ? 'it' : 'them'} now and use ${count === 1 ? 'it' : 'them'} in schedules, groups and scenes.`,
        }
      : waiting === 1
        ? {
            title: `1 device from ${offer.label} is not enabled yet.`,
            text: `Orvello shows it but leaves it alone until you enable it. ${enablingDoes('it')}`,
          }
        : {
            title: `${countText(waiting)} devices from ${offer.label} are not enabled yet.`,
            text: `Orvello shows them but leaves them alone until you enable them. ${enablingDoes('them')}`,
          };
  return {
    ...texts,
    button:
      done !== null
        ? `Enabling ${countText(done)} of ${countText(count)}…`
        : waiting === 1
          ? 'Enable it'
          : `Enable all ${countText(waiting)}`,
  };
}

// The sources with devices not enabled yet, in label order, less those the
// user put off (`putOff`: per source, the devices its offer counted when
// "Not now" was chosen): a put-off source is offered again only once a device
// it did not count waits to be enabled.
export function enableOffers(
  devices: DeviceRecord[],
  putOff: ReadonlyMap<string, ReadonlySet<string>> = new Map(),
): EnableOffer[] {
  return offersOf(devices.filter(waitsToBeEnabled).map(candidateOf), putOff);
}

// The same, for the devices that wait to be enabled as the store keeps them
// (`waiting`, by id: the store's devicesWhere) with their shapes (`shapes`,
// by id): worked out from those alone, whatever the home holds.
export function enableOffersOf(
  waiting: ReadonlySet<string>,
  shapes: ReadonlyMap<string, RecordShape>,
  putOff: ReadonlyMap<string, ReadonlySet<string>> = new Map(),
): EnableOffer[] {
  const candidates: Candidate[] = [];
  for (const id of waiting) {
    const shape = shapes.get(id);
    if (shape) candidates.push(shape);
  }
  return offersOf(candidates, putOff);
}

// A device as an offer counts it: its id, its name as shown, its source.
interface Candidate {
  id: string;
  name: string;
  provider: string;
}

function candidateOf(device: DeviceRecord): Candidate {
  return { id: device.id, name: deviceName(device), provider: typeof device.provider === 'string' ? device.provider : '' };
}

function offersOf(waiting: Candidate[], putOff: ReadonlyMap<string, ReadonlySet<string>>): EnableOffer[] {
  const bySource = new Map<string, Candidate[]>();
  for (const device of waiting) {
    if (!bySource.has(device.provider)) bySource.set(device.provider, []);
    bySource.get(device.provider)!.push(device);
  }
  const offers: EnableOffer[] = [];
  for (const [provider, devices] of bySource) {
    const counted = putOff.get(provider);
    if (counted && devices.every((device) => counted.has(device.id))) continue;
    devices.sort((a, b) => collator.compare(a.name, b.name) || a.id.localeCompare(b.id));
    offers.push({ provider, label: providerLabel(provider), ids: devices.map((device) => device.id) });
  }
  return offers.sort((a, b) => collator.compare(a.label, b.label));
}

// The sources whose offer may come once the devices are read: while no
// device of the home is available (a start whose first refresh has not read
// one yet, when every stored device reads unavailable), each source the home
// is connected to (`connected`, by its connection card) with devices neither
// enabled nor excluded, in label order, less those put off; afterwards the
// sources offered. The devices of a source disconnected or forgotten bring
// no offer, so none is awaited for them.
export function awaitedOffers(
  devices: DeviceRecord[],
  putOff: ReadonlyMap<string, ReadonlySet<string>> = new Map(),
  connected: (provider: string) => boolean = () => false,
): string[] {
  const read = devices.some((device) => device.available === true);
  const awaited = (device: DeviceRecord) =>
    stillToEnable(device) && connected(typeof device.provider === 'string' ? device.provider : '');
  return offersOf(devices.filter(read ? waitsToBeEnabled : awaited).map(candidateOf), putOff).map((offer) => offer.provider);
}

// The places of a section's offers, one a source, in order: those kept so
// far, then one for each source of `offered` without one. A section keeps
// each place while it shows, empty once its offer went (done, or put off),
// so an offer that comes or goes moves no other offer and nothing below:
// the places are there from the section's first view for the sources
// awaited then (awaitedOffers), whose offers come with the first refresh.
export function offerPlaces(kept: readonly string[], offered: readonly string[]): readonly string[] {
  const missing = offered.filter((provider, index) => !kept.includes(provider) && offered.indexOf(provider) === index);
  return missing.length ? [...kept, ...missing] : kept;
}

// Enables each device of `ids` through "device.edit" (`enable`), at most
// `window` at a time, telling `progress` how many are done; at the first
// refusal it sends no more and, once those on their way have answered, throws
// that refusal. Devices the user meanwhile enabled, excluded or removed are
// left alone (`current` answers the device as the state now holds it). The
// edits of a large home go out a few at a time so that the application's
// work on one overlaps the page's wait for the answer of another.
export async function enableAll(
  ids: string[],
  current: (id: string) => DeviceRecord | undefined,
  enable: (id: string) => Promise<unknown>,
  progress: (done: number) => void,
  window = 8,
): Promise<void> {
  let done = 0;
  let next = 0;
  let refusal: { reason: unknown } | null = null;
  const worker = async () => {
    while (!refusal && next < ids.length) {
      const id = ids[next++];
      if (stillToEnable(current(id))) {
        try {
          await enable(id);
        } catch (reason) {
          refusal ??= { reason };
          return;
        }
      }
      progress(++done);
    }
  };
  await Promise.all(Array.from({ length: Math.max(1, Math.min(window, ids.length)) }, worker));
  if (refusal) throw (refusal as { reason: unknown }).reason;
}

// What pressing a device's (`camera`: a camera's) row opens: a camera's
// controls in Cameras (a camera the home shows), a device's controls when it
// has any control or reading, else the settings.
export function rowOpens(device: DeviceRecord, camera: boolean): 'camera' | 'controls' | 'settings' {
  if (camera) return device.excluded === true ? 'settings' : 'camera';
  return controlsFor(device).length > 0 || readingsFor(device).length > 0 ? 'controls' : 'settings';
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

export type SettingsOutcome =
  | { params: DeviceEditParams; problem?: undefined }
  | { problem: { field: 'name' | 'room'; text: string }; params?: undefined };

// What "device.edit" is sent for the form: the id and what the user changed
// (a changed name or room checked first by the rule of names, in the
// sentence the native side would refuse it with, and sent without its
// surrounding blanks).
export function settingsParams(device: DeviceRecord, camera: boolean, form: SettingsForm): SettingsOutcome {
  const before = formOf(device);
  const params: DeviceEditParams = { id: device.id };
  for (const field of ['name', 'room'] as const) {
    if (form[field] === before[field]) continue;
    const problem = nameProblem(form[field], field);
    if (problem) return { problem: { field, text: problem } };
    const { name } = checkedName(form[field]);
    if (name !== before[field]) params[field] = name;
  }
  for (const flag of ['enabled', 'favourite', 'excluded'] as const) {
    if (form[flag] !== before[flag]) params[flag] = form[flag];
  }
  if (form.asSwitch && !before.asSwitch && canClassifyAsSwitch(device, camera)) params.categoryOverride = 'switch';
  return { params };
}
