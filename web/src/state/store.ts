// The one place the pages' state lives. It is fed by the boot variable the
// host injects before the page's scripts run, the answer to "ready", every
// bridge answer that carries "home" (the whole state), and the host's
// pushes: a whole state document (window.orvello.update) or, after the
// first, a change of the state pushed before (window.orvello.change:
// app/web/state_change.h). No section keeps a copy of a device.
//
// The order of states (app/web/native_web_host.h). They reach the page in
// another order than the host handed them over (an answer comes after a
// round trip, and a busy page takes everything late), so each carries a
// stamp from one counter of the host: a push "stateStamp" (a change
// "stamp", with "base", the stamp of the push it changes); an answer
// "stateStamp", the stamp of the last push made before its request (its
// state is no older than that push). The store
// keeps two states: the chain of pushes, which a whole push starts and each
// change continues, laid only onto the push its "base" names (records found
// by their id, never by their place); and the newest answer. It shows the
// one stamped later, the answer when they are equal, so a page never takes
// an older state in place of a newer one. A change that does not fit the
// chain it holds (a push it missed, or a page loaded again) makes it ask
// "ready" for the whole state, and the host pushes the state whole next.
// The boot variable, and a state without a stamp, count as older than
// every stamped one.
//
// How a state is held and shown, so that a push costs what it changes and
// not what the home holds. The lists of records ("devices", "cameras") are
// held by id: each record of the state shown in a signal of its own
// (device(id), camera(id)), and the list's order with what places each
// record among the others (its shape: name, room, exclusion, favourite
// mark, kind, provider and capabilities) in a signal that changes only when
// a record comes, goes, moves or changes its shape (deviceShapes,
// cameraShapes, and devicesByRoom made from them). A change is laid on the
// records it names, found by id in the chain's lists, which are never
// copied: each record it names is made anew from what changed in it, every
// other stays the very object it was, and only the signals of the records
// it names are set. So a view that shows a record reads that record's
// signal and is drawn again only when it changes; a view of the whole list
// (a grid, a list of rows) reads the shapes and is drawn again only when one
// comes, goes or changes its place. The other members of the state stand
// in `document` (a new object when a change names one of them; the sent
// commands and Activity lines, a few hundred at most whatever the home
// holds, are laid on copies). A whole state (the boot variable, an answer,
// a whole push, and a change that makes the other of chain and answer the
// one shown) is laid whole, each record compared with the one shown: an
// equal record is kept as it was. `states` counts the states shown.
//
// The host's other calls land here too: navigate(section) for the ten
// sections (any other name is ignored), selectDevice(id), editDevice(id) and
// visibility(visible). Sections read the derived values below.
import { batch, computed, type ReadonlySignal, type Signal, signal } from '@preact/signals';

import { call, isObject, observeStateAnswers } from '../bridge/bridge';
import type { DeviceRecord, Preferences, StateDocument } from '../bridge/methods';
import { nameOr } from '../bridge/names';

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

// Records by id, as a view reads them: a view that reads one through the
// store's deviceLookup is drawn again when that record changes.
export interface DeviceLookup {
  get(id: string): DeviceRecord | undefined;
}

function listOf<T>(value: unknown, keep: (item: unknown) => item is T): T[] {
  return Array.isArray(value) ? value.filter(keep) : [];
}

function isDevice(item: unknown): item is DeviceRecord {
  return isObject(item) && typeof item.id === 'string';
}

// A device's name and room as the pages show them: without invisible format
// characters and control characters (bridge/names.ts), "Device" or "Home"
// when there is none that shows something (as the native side names a device
// its source gives no name, and Activity a command's device).
export function deviceName(device: Pick<DeviceRecord, 'id' | 'name'>): string {
  return nameOr(device.name, 'Device');
}

export function deviceRoom(device: DeviceRecord): string {
  return nameOr(device.room, 'Home');
}

// One collator for every sort by name, in the order a person reads names:
// letters by the locale's collation (case and accents aside), the numbers
// in them by their value ("Lamp 6, Lamp 59, Lamp 60"). A collator made for
// each comparison costs more than the comparison.
export const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// Devices (or their shapes) by name (collator), then by id.
export const byName = (a: Pick<DeviceRecord, 'id' | 'name'>, b: Pick<DeviceRecord, 'id' | 'name'>) =>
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

// The lists of records a state holds, each record found by its id.
export type RecordKey = 'devices' | 'cameras';
const RECORD_KEYS: readonly RecordKey[] = ['devices', 'cameras'];
const isRecordKey = (key: string): key is RecordKey => key === 'devices' || key === 'cameras';

// The members of a state but its lists of records (which stand in the
// records' own signals).
export type Members = StateDocument & { devices?: never; cameras?: never };

// What places a record among the others of its list: its name and room as
// shown, whether it is excluded or a favourite, its kind and provider ("" for
// none) and its capabilities (what a tile of it holds, and so its size).
// The same object while none of them changes.
export interface RecordShape {
  id: string;
  name: string;
  room: string;
  excluded: boolean;
  favourite: boolean;
  kind: string;
  provider: string;
  capabilities: DeviceRecord['capabilities'];
}

function shapeOf(record: DeviceRecord): RecordShape {
  return {
    id: record.id,
    name: deviceName(record),
    room: deviceRoom(record),
    excluded: record.excluded === true,
    favourite: record.favourite === true,
    kind: typeof record.kind === 'string' ? record.kind : '',
    provider: typeof record.provider === 'string' ? record.provider : '',
    capabilities: record.capabilities,
  };
}

// Whether two records of one id have the same shape (compared on the members
// it is made of: equal members make equal shapes).
function sameShape(a: DeviceRecord, b: DeviceRecord): boolean {
  return (
    a.name === b.name &&
    a.room === b.room &&
    a.excluded === b.excluded &&
    a.favourite === b.favourite &&
    a.kind === b.kind &&
    a.provider === b.provider &&
    (a.capabilities === b.capabilities || sameJson(a.capabilities, b.capabilities))
  );
}

const byShapeName = (a: RecordShape, b: RecordShape) => collator.compare(a.name, b.name) || a.id.localeCompare(b.id);

// A list of records as a state holds it: the ids in list order and each
// record by its id. A list that is not made of records with distinct ids
// (the host sends such a list whole) is kept as it came too (`raw`): it
// shows as its records, the first of each id, and no change is laid on it.
interface HeldList {
  order: string[];
  byId: Map<string, DeviceRecord>;
  raw: unknown[] | null;
}

// A state as the store holds it: its lists of records, and its other
// members. A change is laid on it in place (its lists never copied); the
// records and members themselves are never changed.
interface Held {
  members: Record<string, unknown>;
  lists: Map<RecordKey, HeldList>;
}

function heldList(list: unknown[]): HeldList {
  const order: string[] = [];
  const byId = new Map<string, DeviceRecord>();
  let wellFormed = true;
  for (const item of list) {
    if (!isDevice(item) || byId.has(item.id)) {
      wellFormed = false;
      continue;
    }
    order.push(item.id);
    byId.set(item.id, item);
  }
  return { order, byId, raw: wellFormed ? null : list };
}

// A whole state document as held (without its stamp).
function heldOf(document: Record<string, unknown>): Held {
  const members = { ...document };
  delete members.stateStamp;
  const lists = new Map<RecordKey, HeldList>();
  for (const key of RECORD_KEYS) {
    const list = members[key];
    if (!Array.isArray(list)) continue;
    lists.set(key, heldList(list));
    delete members[key];
  }
  return { members, lists };
}

// The members `change` makes of `current` (app/web/state_change.h), on a
// copy: its "set" members assigned, its "drop" members deleted and the
// entries of "entries" (the sent commands by request id) assigned and
// deleted in a copy of their object. Nothing when an object of "entries" is
// not an object in `current`.
function changedMembers(current: Record<string, unknown>, change: Record<string, unknown>) {
  const next: Record<string, unknown> = { ...current };
  if (isObject(change.set)) Object.assign(next, change.set);
  if (Array.isArray(change.drop)) for (const key of change.drop) if (typeof key === 'string') delete next[key];
  if (isObject(change.entries)) {
    for (const [key, entries] of Object.entries(change.entries)) {
      const object = next[key];
      if (!isObject(object) || !isObject(entries)) return null;
      const set = isObject(entries.set) ? entries.set : {};
      const drop = new Set(Array.isArray(entries.drop) ? entries.drop : []);
      // Built as data, so no id can stand for the object's prototype.
      next[key] = Object.fromEntries([
        ...Object.entries(object).filter(([id]) => !drop.has(id) && !Object.prototype.hasOwnProperty.call(set, id)),
        ...Object.entries(set),
      ]);
    }
  }
  return next;
}

function idOf(value: unknown): string | undefined {
  return isObject(value) && typeof value.id === 'string' ? value.id : undefined;
}

// The lines a change of "lines" makes of `list`, on a copy: the ids of
// "drop" left out, each line of "set" in the place of the line with its id,
// and each run of "add" after the line its "after" names (null: at the
// start). Nothing when it does not fit the list: an id it lacks, a run after
// a line it drops or lacks, a new line whose id it holds.
function changedLines(list: unknown, change: unknown): unknown[] | null {
  if (!Array.isArray(list) || !isObject(change)) return null;
  const at = new Map<string, number>();
  list.forEach((line, index) => {
    const id = idOf(line);
    if (id !== undefined) at.set(id, index);
  });
  const lines = [...list];
  const gone = new Set<number>();
  for (const id of Array.isArray(change.drop) ? change.drop : []) {
    const index = typeof id === 'string' ? at.get(id) : undefined;
    if (index === undefined) return null;
    gone.add(index);
  }
  for (const line of Array.isArray(change.set) ? change.set : []) {
    const id = idOf(line);
    const index = id === undefined ? undefined : at.get(id);
    if (index === undefined || gone.has(index)) return null;
    lines[index] = line;
  }
  const runs = new Map<number, unknown[]>();
  for (const run of Array.isArray(change.add) ? change.add : []) {
    if (!isObject(run) || !Array.isArray(run.lines)) return null;
    const index = run.after === null ? -1 : typeof run.after === 'string' ? at.get(run.after) : undefined;
    if (index === undefined || gone.has(index) || runs.has(index)) return null;
    for (const line of run.lines) {
      const id = idOf(line);
      if (id === undefined || (at.has(id) && !gone.has(at.get(id)!))) return null;
    }
    runs.set(index, run.lines);
  }
  const next: unknown[] = [...(runs.get(-1) ?? [])];
  lines.forEach((line, index) => {
    if (gone.has(index)) return;
    next.push(line);
    const run = runs.get(index);
    if (run) next.push(...run);
  });
  return next;
}

// What a change laid on a held state changed: its other members (made
// anew), the lists it set or dropped whole, and the records it changed in
// the others, by list and id.
interface Laid {
  members: boolean;
  lists: RecordKey[];
  records: Map<RecordKey, Map<string, DeviceRecord>>;
}

// Lays `change` (app/web/state_change.h) on `held`, in place, and tells what
// it changed: its members as changedMembers makes them (a list of records it
// sets or drops is set or dropped whole); each record change of "records"
// laid on the record with its id in its list (the list itself as it was:
// only the records it names are new objects); and the lines of "lines" as
// changedLines makes them. Nothing, and `held` as it was, when the change
// does not fit it (a list or an object it lacks, a record or line whose id
// is not in its list): it was made against another state.
function layChange(held: Held, change: Record<string, unknown>): Laid | null {
  const lists = new Map(held.lists);
  const whole: RecordKey[] = [];
  const set: Record<string, unknown> = {};
  const drop: string[] = [];
  for (const [key, value] of Object.entries(isObject(change.set) ? change.set : {})) {
    if (isRecordKey(key)) {
      whole.push(key);
      lists.delete(key);
      if (Array.isArray(value)) {
        lists.set(key, heldList(value));
        if (key in held.members) drop.push(key);
        continue;
      }
    }
    set[key] = value;
  }
  for (const key of Array.isArray(change.drop) ? change.drop : []) {
    if (typeof key !== 'string') continue;
    if (isRecordKey(key) && lists.has(key)) {
      whole.push(key);
      lists.delete(key);
    } else drop.push(key);
  }

  const namesMembers =
    Object.keys(set).length > 0 || drop.length > 0 || isObject(change.entries) || isObject(change.lines);
  let members = held.members;
  if (namesMembers) {
    const next = changedMembers(held.members, { set, drop, entries: change.entries });
    if (next === null) return null;
    for (const [key, lines] of Object.entries(isObject(change.lines) ? change.lines : {})) {
      const changed = changedLines(next[key], lines);
      if (changed === null) return null;
      next[key] = changed;
    }
    members = next;
  }

  const records = new Map<RecordKey, Map<string, DeviceRecord>>();
  for (const [key, changes] of Object.entries(isObject(change.records) ? change.records : {})) {
    const list = isRecordKey(key) ? lists.get(key) : undefined;
    if (list === undefined || list.raw !== null || !Array.isArray(changes)) return null;
    const changed = records.get(key as RecordKey) ?? new Map<string, DeviceRecord>();
    for (const recordChange of changes) {
      const id = idOf(recordChange);
      const old = id === undefined ? undefined : (changed.get(id) ?? list.byId.get(id));
      if (id === undefined || old === undefined) return null;
      const next = changedMembers(old, recordChange as Record<string, unknown>);
      if (next === null || next.id !== id) return null;
      changed.set(id, next as DeviceRecord);
    }
    records.set(key as RecordKey, changed);
  }

  held.members = members;
  held.lists = lists;
  for (const [key, changed] of records) {
    const list = lists.get(key)!;
    for (const [id, record] of changed) list.byId.set(id, record);
  }
  return { members: namesMembers, lists: whole, records };
}

// `after`'s members, each equal to one of `before` kept as that very value,
// and `before` itself when all are.
function keptMembers(before: Record<string, unknown>, after: Record<string, unknown>): Record<string, unknown> {
  let same = Object.keys(before).length === Object.keys(after).length;
  const kept: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(after)) {
    const old = before[key];
    if (Object.prototype.hasOwnProperty.call(before, key) && sameJson(old, value)) kept[key] = old;
    else {
      kept[key] = value;
      same = false;
    }
  }
  return same ? before : kept;
}

function sameIds(a: readonly string[], b: readonly string[]): boolean {
  return a === b || (a.length === b.length && a.every((id, index) => id === b[index]));
}

// The records of one list as the page shows them: a signal for each
// record (by id, made when first asked for, holding nothing while the list
// lacks the id), the shapes in list order (set again only when one comes,
// goes, moves or changes), and the sets of records that answer a question
// (index), kept as the records change.
function shownList() {
  const cells = new Map<string, Signal<DeviceRecord | undefined>>();
  let order: string[] = [];
  let raw: unknown[] | null = null;
  let present = false;
  // Counts the changes of its records: what reads the whole list reads it.
  const version = signal(0);
  const shapes = signal<RecordShape[]>([]);
  let shapeFor = new Map<string, { record: DeviceRecord; shape: RecordShape }>();
  const indexes = new Map<(record: DeviceRecord) => boolean, Signal<ReadonlySet<string>>>();

  function cellOf(id: string): Signal<DeviceRecord | undefined> {
    let cell = cells.get(id);
    if (cell === undefined) {
      cell = signal<DeviceRecord | undefined>(undefined);
      cells.set(id, cell);
    }
    return cell;
  }

  // Shows `record` (nothing: none) under `id`; answers whether the record's
  // shape may have changed.
  function put(id: string, record: DeviceRecord | undefined): boolean {
    const cell = cellOf(id);
    const before = cell.peek();
    if (before === record) return false;
    cell.value = record;
    for (const [holds, index] of indexes) {
      const was = before !== undefined && holds(before);
      const is = record !== undefined && holds(record);
      if (was === is) continue;
      const next = new Set(index.peek());
      if (is) next.add(id);
      else next.delete(id);
      index.value = next;
    }
    return before === undefined || record === undefined || !sameShape(before, record);
  }

  // The shapes made again: a record whose shape members did not change
  // keeps its shape object.
  function reshape() {
    const next = new Map<string, { record: DeviceRecord; shape: RecordShape }>();
    const list = order.map((id) => {
      const record = cells.get(id)!.peek()!;
      const before = shapeFor.get(id);
      const shape = before && (before.record === record || sameShape(before.record, record)) ? before.shape : shapeOf(record);
      next.set(id, { record, shape });
      return shape;
    });
    shapeFor = next;
    const now = shapes.peek();
    if (!sameIds(now.map((shape) => shape.id), order) || list.some((shape, index) => shape !== now[index]))
      shapes.value = list;
  }

  return {
    shapes: shapes as ReadonlySignal<RecordShape[]>,
    // The records, in list order: every one is looked at when any changes.
    records: computed(() => {
      version.value;
      return order.map((id) => cells.get(id)!.peek()!);
    }),
    record: (id: string) => cellOf(id).value,
    peek: (id: string) => cells.get(id)?.peek(),
    // The ids of the records `holds` answers yes for (`holds` named once:
    // the set is kept from then on, looking only at the records that change).
    index(holds: (record: DeviceRecord) => boolean): ReadonlySignal<ReadonlySet<string>> {
      let index = indexes.get(holds);
      if (index === undefined) {
        index = signal<ReadonlySet<string>>(new Set(order.filter((id) => holds(cells.get(id)!.peek()!))));
        indexes.set(holds, index);
      }
      return index;
    },
    // The list as the state holds it (for whole()), or nothing.
    list: (): unknown[] | undefined => (present ? (raw ?? order.map((id) => cells.get(id)!.peek()!)) : undefined),
    // Records of the list changed in their places (none added, removed or
    // moved).
    layRecords(changed: Map<string, DeviceRecord>) {
      let reshaped = false;
      for (const [id, record] of changed) if (put(id, record)) reshaped = true;
      if (reshaped) reshape();
      version.value++;
    },
    // A whole list (nothing: the state has none): each record equal to the
    // one shown stays that object, here and in `list`.
    layWhole(list: HeldList | undefined) {
      const ids = list?.order ?? [];
      let reshaped = !sameIds(order, ids);
      let changed = reshaped;
      if (reshaped) {
        const staying = new Set(ids);
        for (const id of order) if (!staying.has(id)) put(id, undefined);
      }
      for (const id of ids) {
        const record = list!.byId.get(id)!;
        const before = cells.get(id)?.peek();
        if (before === record) continue;
        if (before !== undefined && sameJson(before, record)) {
          list!.byId.set(id, before);
          continue;
        }
        changed = true;
        if (put(id, record)) reshaped = true;
      }
      order = ids;
      raw = list?.raw ?? null;
      present = list !== undefined;
      if (reshaped) reshape();
      if (changed) version.value++;
    },
  };
}

// The note a page's boot data carries when the page was loaded again after
// its web process ended ("notice", app/web/native_web_host.h): the page
// shows it once where it shows its notes. Nothing when there is none.
export function bootNotice(boot: unknown): string | null {
  return isObject(boot) && typeof boot.notice === 'string' && boot.notice !== '' ? boot.notice : null;
}

// A state's stamp (app/web/native_web_host.h), or nothing when it has none.
function stampOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

// The stamp of the boot variable and of a state without one: older than
// every stamped state.
const UNORDERED = -1;

export interface StoreOptions {
  // Asks the host for the whole state ("ready"), whose answer comes back as
  // every state answer does (answered). Standard: nobody is asked.
  askForState?: () => Promise<unknown>;
}

export function createStore(options: StoreOptions = {}) {
  // The members of the state shown but its lists of records.
  const document = signal<Members>({});
  // Counts the states shown: a new one for each state, whole or changed.
  const states = signal(0);
  const shown: Record<RecordKey, ReturnType<typeof shownList>> = { devices: shownList(), cameras: shownList() };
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
  const deviceShapes = shown.devices.shapes;
  const cameraShapes = shown.cameras.shapes;
  const deviceShapesById = computed(() => new Map(deviceShapes.value.map((shape) => [shape.id, shape])));
  // The devices of the home (not excluded), by room, rooms and devices in
  // name order: made again only when a device comes, goes, moves or changes
  // its shape.
  const devicesByRoom = computed(() => {
    const rooms = new Map<string, RecordShape[]>();
    for (const shape of deviceShapes.value) {
      if (shape.excluded) continue;
      if (!rooms.has(shape.room)) rooms.set(shape.room, []);
      rooms.get(shape.room)!.push(shape);
    }
    const sorted = [...rooms.entries()].sort(([a], [b]) => collator.compare(a, b));
    return new Map(sorted.map(([room, list]) => [room, list.sort(byShapeName)]));
  });
  let lastWarnings: string[] = [];
  const warnings = computed(() => {
    const now = listOf(document.value.warnings, (w): w is string => typeof w === 'string');
    if (!sameJson(now, lastWarnings)) lastWarnings = now;
    return lastWarnings;
  });
  // The sources (by "provider") whose devices the state shows as they were
  // last read before this start: none of them has been read since. The same
  // set while they stay the same, so a push that changes nothing of them
  // draws nothing again.
  let lastUnread: ReadonlySet<string> = new Set();
  const unreadSources = computed(() => {
    const now = listOf(document.value.unreadSources, (s): s is string => typeof s === 'string');
    if (now.length !== lastUnread.size || now.some((source) => !lastUnread.has(source))) lastUnread = new Set(now);
    return lastUnread;
  });
  const theme = computed<Theme>(() => {
    const appearance = preferences.value.appearance;
    if (appearance === 'dark' || appearance === 'light') return appearance;
    return systemDark.value ? 'dark' : 'light';
  });
  const density = computed(() => (preferences.value.density === 'compact' ? 'compact' : 'comfortable'));
  const reduceMotion = computed(() => document.value.accessibility?.reduceMotion === true);
  const reduceTransparency = computed(() => document.value.accessibility?.reduceTransparency === true);
  // Empty when the home has no name that shows something (one stored before
  // the rule of names held): each place shows its own fallback then.
  const homeName = computed(() => nameOr(home.value.name, ''));

  // The chain of pushes, and the newest answer (let go once the chain is
  // newer: it is never shown again); and the one shown.
  let chain: { held: Held; stamp: number } | null = null;
  let answer: { held: Held | null; stamp: number } = { held: heldOf({}), stamp: UNORDERED };
  let showing: Held | null = null;
  let asking = false;

  // Shows a whole held state.
  function layWhole(held: Held) {
    batch(() => {
      held.members = keptMembers(document.peek(), held.members);
      document.value = held.members;
      for (const key of RECORD_KEYS) shown[key].layWhole(held.lists.get(key));
      states.value++;
    });
    showing = held;
  }

  // Shows what a change laid on the held state shown changed.
  function layChanged(held: Held, laid: Laid) {
    batch(() => {
      if (laid.members) document.value = held.members;
      for (const key of RECORD_KEYS) {
        if (laid.lists.includes(key)) shown[key].layWhole(held.lists.get(key));
        else if (laid.records.has(key)) shown[key].layRecords(laid.records.get(key)!);
      }
      states.value++;
    });
  }

  // Shows the newer of the two, the answer when they are stamped alike (its
  // state was made after that push).
  function show() {
    if (chain !== null && chain.stamp > answer.stamp) {
      answer.held = null;
      if (showing !== chain.held) layWhole(chain.held);
    } else if (answer.held !== null && showing !== answer.held) {
      layWhole(answer.held);
    }
  }

  // Asks for the whole state once at a time.
  function askForWhole() {
    if (asking || !options.askForState) return;
    asking = true;
    options
      .askForState()
      .catch(() => undefined)
      .finally(() => {
        asking = false;
      });
  }

  // Takes a state answer (one that carries "home").
  function answered(value: unknown) {
    if (!isObject(value)) return;
    const stamp = stampOf(value.stateStamp) ?? UNORDERED;
    if (stamp < answer.stamp) return;
    answer = { held: heldOf(value), stamp };
    show();
  }

  // Takes a whole pushed state; one without a stamp is taken as an answer
  // of no order.
  function update(value: unknown) {
    if (!isObject(value)) return;
    const stamp = stampOf(value.stateStamp);
    if (stamp === null) return answered(value);
    if (chain !== null && stamp <= chain.stamp) return;
    chain = { held: heldOf(value), stamp };
    show();
  }

  // Takes a change of the pushed state its "base" names.
  function change(value: unknown) {
    if (!isObject(value)) return;
    const base = stampOf(value.base);
    const stamp = stampOf(value.stamp);
    if (base === null || stamp === null || stamp <= base) return;
    if (chain !== null && stamp <= chain.stamp) return;
    const laid = chain !== null && chain.stamp === base ? layChange(chain.held, value) : null;
    if (laid === null) {
      askForWhole();
      return;
    }
    chain!.stamp = stamp;
    if (showing === chain!.held) layChanged(chain!.held, laid);
    else show();
  }

  // Takes the boot variable: the state at the window's construction and the
  // section to show first.
  function boot(value: unknown) {
    if (!isObject(value)) return;
    batch(() => {
      answered(value);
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

  // The state shown, whole: its members with its lists of records.
  function whole(): StateDocument {
    const state: Record<string, unknown> = { ...document.peek() };
    for (const key of RECORD_KEYS) {
      const list = shown[key].list();
      if (list !== undefined) state[key] = list;
    }
    return state as StateDocument;
  }

  return {
    document: document as ReadonlySignal<Members>,
    states: states as ReadonlySignal<number>,
    section,
    visible,
    selectedDevice,
    selections,
    editingDevice,
    systemDark,
    home,
    homeName,
    preferences,
    // The record of device (camera) `id` as the state shows it, nothing
    // when it has none: read in a view, that view is drawn again when the
    // record changes (and only then); peek reads it without that.
    device: shown.devices.record,
    devicePeek: shown.devices.peek,
    deviceLookup: { get: shown.devices.record } as DeviceLookup,
    camera: shown.cameras.record,
    cameraPeek: shown.cameras.peek,
    deviceShapes,
    cameraShapes,
    deviceShapesById,
    devicesByRoom,
    // The ids of the devices a question (a function named once, not made
    // anew for each call) answers yes for, kept as the records change.
    devicesWhere: shown.devices.index,
    // Every record, in list order: whatever reads them is worked out again
    // at every change of any record (views of many records read their
    // shapes and each its own record instead).
    devices: shown.devices.records,
    cameras: shown.cameras.records,
    warnings,
    unreadSources,
    theme,
    density,
    reduceMotion,
    reduceTransparency,
    whole,
    update,
    change,
    answered,
    boot,
    navigate,
    selectDevice,
    editDevice,
  };
}

export type Store = ReturnType<typeof createStore>;

// The records of the devices whose shape `holds` answers yes for, in list
// order: read in a view (a card of one source's devices), that view is
// drawn again when one of them changes or the list's shape does, never for
// another device's record.
export function devicesShaped(target: Store, holds: (shape: RecordShape) => boolean): DeviceRecord[] {
  const records: DeviceRecord[] = [];
  for (const shape of target.deviceShapes.value) {
    const record = holds(shape) ? target.device(shape.id) : undefined;
    if (record !== undefined) records.push(record);
  }
  return records;
}

// The page's store, fed by every state answer of the bridge; it asks the
// host for the whole state with "ready".
export const store = createStore({ askForState: () => call('ready', {}) });
observeStateAnswers((answer) => store.answered(answer));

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
