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
// The host's other calls land here too: navigate(section) for the ten
// sections (any other name is ignored), selectDevice(id), editDevice(id) and
// visibility(visible). Sections read the derived values below.
import { batch, computed, signal } from '@preact/signals';

import { call, isObject, observeStateAnswers } from '../bridge/bridge';
import type { DeviceRecord, Preferences, StateDocument } from '../bridge/methods';
import { nameOr, plainName } from '../bridge/names';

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
// controls and control characters (bridge/names.ts), the id or "Home" when
// there is none that shows something.
export function deviceName(device: DeviceRecord): string {
  return nameOr(device.name, plainName(device.id));
}

export function deviceRoom(device: DeviceRecord): string {
  return nameOr(device.room, 'Home');
}

// One collator for every sort by name, in the order a person reads names:
// letters by the locale's collation (case and accents aside), the numbers
// in them by their value ("Lamp 6, Lamp 59, Lamp 60"). A collator made for
// each comparison costs more than the comparison.
export const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

// Devices by name (collator), then by id.
export const byName = (a: DeviceRecord, b: DeviceRecord) =>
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

// The records of `list` by id: `before` (the map of `previous`) with the
// records that differ set, when `list` holds the same ids in the same
// places as `previous`; else made anew.
function recordsById(
  previous: DeviceRecord[],
  before: Map<string, DeviceRecord>,
  list: DeviceRecord[],
): Map<string, DeviceRecord> {
  if (previous.length === list.length && before.size === list.length) {
    let byId: Map<string, DeviceRecord> | null = null;
    let inPlace = true;
    for (let index = 0; index < list.length && inPlace; index++) {
      const record = list[index];
      if (record === previous[index]) continue;
      if (record.id !== previous[index].id) inPlace = false;
      else (byId ??= new Map(before)).set(record.id, record);
    }
    if (inPlace) return byId ?? before;
  }
  return new Map(list.map((device) => [device.id, device]));
}

// Where each record of a list stands, by its id. Worked out once a list:
// a change keeps every record in its place, so the list it makes takes the
// places of the list it changed.
const placesOf = new WeakMap<unknown[], Map<string, number>>();

function places(list: unknown[]): Map<string, number> {
  let found = placesOf.get(list);
  if (found === undefined) {
    const byId = new Map<string, number>();
    list.forEach((record, index) => {
      if (isObject(record) && typeof record.id === 'string') byId.set(record.id, index);
    });
    placesOf.set(list, byId);
    found = byId;
  }
  return found;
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

// The document `change` makes of `current` (app/web/state_change.h), on
// copies (what the page holds never changes): its members as
// changedMembers makes them; each record change of "records" laid on a copy
// of the record with its id, in that record's place in a copy of its list,
// so that only a record that changed is a new object; and the lines of
// "lines" as changedLines makes them. Nothing when the change does not fit
// the document (a list or an object it lacks, a record or line whose id is
// not in its list): it was made against another.
export function changedDocument(current: StateDocument, change: Record<string, unknown>): StateDocument | null {
  const next = changedMembers(current, change);
  if (next === null) return null;
  if (isObject(change.records)) {
    for (const [key, records] of Object.entries(change.records)) {
      const list = next[key];
      if (!Array.isArray(list) || !Array.isArray(records)) return null;
      const at = places(list);
      const patched = [...list];
      for (const record of records) {
        const id = idOf(record);
        const index = id === undefined ? undefined : at.get(id);
        const old = index === undefined ? undefined : patched[index];
        if (index === undefined || !isObject(record) || !isObject(old)) return null;
        const changed = changedMembers(old, record);
        if (changed === null) return null;
        patched[index] = changed;
      }
      placesOf.set(patched, at);
      next[key] = patched;
    }
  }
  if (isObject(change.lines)) {
    for (const [key, lines] of Object.entries(change.lines)) {
      const changed = changedLines(next[key], lines);
      if (changed === null) return null;
      next[key] = changed;
    }
  }
  return next as StateDocument;
}

// A state's stamp (app/web/native_web_host.h), or nothing when it has none.
function stampOf(value: unknown): number | null {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0 ? value : null;
}

// The stamp of the boot variable and of a state without one: older than
// every stamped state.
const UNORDERED = -1;

// A state document as the page keeps it: without its stamp.
function withoutStamp(value: Record<string, unknown>): StateDocument {
  if (!('stateStamp' in value)) return value as StateDocument;
  const document = { ...value };
  delete document.stateStamp;
  return document as StateDocument;
}

export interface StoreOptions {
  // Asks the host for the whole state ("ready"), whose answer comes back as
  // every state answer does (answered). Standard: nobody is asked.
  askForState?: () => Promise<unknown>;
}

export function createStore(options: StoreOptions = {}) {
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
  // A record met before (the same object: a change leaves the records it
  // does not name as they were) is not checked again.
  const isRecord = (item: unknown): item is DeviceRecord => keptFor.has(item as DeviceRecord) || isDevice(item);
  const devices = computed(
    () => (lastDevices = keepUnchanged(lastDevices, listOf(document.value.devices, isRecord), keptFor)),
  );
  const cameras = computed(
    () => (lastCameras = keepUnchanged(lastCameras, listOf(document.value.cameras, isRecord), keptFor)),
  );
  // By id. A list whose records changed in their places (what a push of a
  // device's new state makes) gives the map before with those records set:
  // only they are looked at.
  let lastById: { list: DeviceRecord[]; byId: Map<string, DeviceRecord> } = { list: [], byId: new Map() };
  const devicesById = computed(() => {
    const list = devices.value;
    lastById = { list, byId: recordsById(lastById.list, lastById.byId, list) };
    return lastById.byId;
  });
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
    const byId = devicesById.value;
    return new Map(lastOrder.rooms.map(([room, ids]) => [room, ids.map((id) => byId.get(id)!)]));
  });
  const warnings = computed(() => listOf(document.value.warnings, (w): w is string => typeof w === 'string'));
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

  // The chain of pushes, and the newest answer (its document is let go
  // once the chain is newer: it is never shown again).
  let chain: { document: StateDocument; stamp: number } | null = null;
  let answer: { document: StateDocument | null; stamp: number } = { document: {}, stamp: UNORDERED };
  let asking = false;

  // Shows the newer of the two, the answer when they are stamped alike (its
  // state was made after that push).
  function show() {
    if (chain !== null && chain.stamp > answer.stamp) {
      answer.document = null;
      document.value = chain.document;
    } else if (answer.document !== null) {
      document.value = answer.document;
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
    answer = { document: withoutStamp(value), stamp };
    show();
  }

  // Takes a whole pushed state; one without a stamp is taken as an answer
  // of no order.
  function update(value: unknown) {
    if (!isObject(value)) return;
    const stamp = stampOf(value.stateStamp);
    if (stamp === null) return answered(value);
    if (chain !== null && stamp <= chain.stamp) return;
    chain = { document: withoutStamp(value), stamp };
    show();
  }

  // Takes a change of the pushed state its "base" names.
  function change(value: unknown) {
    if (!isObject(value)) return;
    const base = stampOf(value.base);
    const stamp = stampOf(value.stamp);
    if (base === null || stamp === null || stamp <= base) return;
    if (chain !== null && stamp <= chain.stamp) return;
    const next = chain !== null && chain.stamp === base ? changedDocument(chain.document, value) : null;
    if (next === null) {
      askForWhole();
      return;
    }
    chain = { document: next, stamp };
    show();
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
    unreadSources,
    theme,
    density,
    reduceMotion,
    reduceTransparency,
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
