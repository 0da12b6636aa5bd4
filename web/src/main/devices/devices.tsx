// The Devices section: every device and camera of the home, grouped by room
// and filtered by name, kind and provider. Pressing a row opens the device's
// controls (a camera's in Cameras; the settings of a device that has none);
// its buttons open the device's settings (the window-wide settings dialog),
// a switch's schedules, and enable a device that is not enabled, whose row
// says what that does. Every row is two lines high, its name and its
// details (after them, what enabling does), each cut with an ellipsis and
// whole in its tooltip, so a row keeps its height when its device comes or
// goes, is enabled or refuses (the refusal is a note at the window's foot).
// The sources whose devices are all still not enabled are offered to be
// enabled at once. The host's selectDevice lands here: the
// device comes into view, marked and focused, with the filters cleared when
// they hid it. Each room's list draws only the rows near view
// (ui/windowed_lists.ts). The section reads the devices' and cameras' shapes
// (state/store.ts) and each row its own record, so a push that changes a
// device's state draws that device's row again, and nothing else.
import { useCallback, useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import type { DeviceRecord } from '../../bridge/methods';
import { deviceName, type Store } from '../../state/store';
import { NoDevices } from '../../ui/empty_state';
import { Field, TextField } from '../../ui/controls';
import { notYetRead } from '../../shared/tiles/controls';
import { useEnabling } from '../../shared/tiles/tile';
import { Icon, kindIcon } from '../../ui/icons';
import { memoized } from '../../ui/memo';
import { Name } from '../../ui/name';
import { showToast } from '../../ui/toast';
import { useWindowedLists } from '../../ui/windowed_lists';
import {
  choicesOf,
  entriesOf,
  type Entry,
  type Filter,
  groupByRoom,
  ENABLING_TEXT,
  kindLabel,
  matches,
  NO_FILTER,
  offersSchedules,
  providerLabel,
  rowOpens,
  statusNotes,
} from './device_list';
import { DeviceControls } from './device_controls';
import { EnableOffers } from './enable_offer';
import { SchedulesDialog } from './schedules_dialog';
import { countOf } from '../../shared/text';

const ALL = '*';

// About how high a row is before it is drawn: one line of name and one of
// details, and the line under it (none under a list's last row).
const ROW_HEIGHT = 59;

export function Devices({ store }: { store: Store }) {
  const [filter, setFilter] = useState<Filter>(NO_FILTER);
  const [scheduling, setScheduling] = useState<string | null>(null);
  const [controlling, setControlling] = useState<string | null>(null);
  const deviceShapes = store.deviceShapes.value;
  const cameraShapes = store.cameraShapes.value;
  const entries = useMemo(() => entriesOf(deviceShapes, cameraShapes), [deviceShapes, cameraShapes]);
  const { kinds, providers } = useMemo(() => choicesOf(entries), [entries]);
  const rooms = useMemo(() => groupByRoom(entries, filter), [entries, filter]);
  const areaRef = useRef<HTMLElement>(null);
  const lists = useMemo(() => rooms.map(([room, list]) => ({ key: room, ids: list.map((e) => e.shape.id) })), [rooms]);
  const lastRows = useMemo(() => new Set(lists.map((list) => list.ids[list.ids.length - 1])), [lists]);
  const estimate = useCallback((id: string) => (lastRows.has(id) ? ROW_HEIGHT - 1 : ROW_HEIGHT), [lastRows]);
  const selected = store.selectedDevice.value;
  const selection = store.selections.value;
  const unread = store.unreadSources.value;
  const drawn = useWindowedLists(areaRef, lists, estimate, selected);

  // Once for each selection (a repeated one included), when its row is
  // there: the filters give way if they hide it, then the row comes into
  // view with focus. The filters typed after that stay as they are.
  const [revealed, setRevealed] = useState<number | null>(null);
  const selectedEntry = selected ? entries.find((e) => e.shape.id === selected) : undefined;
  const present = selectedEntry !== undefined;
  const hidden = selectedEntry !== undefined && !matches(selectedEntry, filter);
  useEffect(() => {
    if (!selected || selection === revealed || !present) return;
    if (hidden) {
      setFilter(NO_FILTER);
      return;
    }
    const row = document.querySelector<HTMLElement>(`[data-device="${CSS.escape(selected)}"]`);
    row?.scrollIntoView({ block: 'nearest' });
    row?.focus();
    setRevealed(selection);
  }, [selected, selection, revealed, present, hidden]);

  const deviceCount = entries.filter((e) => !e.camera).length;
  const cameraCount = entries.length - deviceCount;
  const counts = [
    countOf(deviceCount, 'device', 'devices'),
    ...(cameraCount ? [countOf(cameraCount, 'camera', 'cameras')] : []),
  ].join(', ');
  const filtered = filter.text.trim() !== '' || filter.kind !== null || filter.provider !== null;
  const scheduled = scheduling ? store.device(scheduling) : undefined;
  const openSettings = useCallback((id: string) => (store.editingDevice.value = id), [store]);
  const open = useCallback(
    (entry: Entry) => {
      const id = entry.shape.id;
      const record = entry.camera ? store.cameraPeek(id) : store.devicePeek(id);
      if (!record) return;
      const opens = rowOpens(record, entry.camera);
      if (opens === 'controls') setControlling(id);
      else if (opens === 'settings') openSettings(id);
      else call('device.open', { id }).catch((error) => showToast(sentenceOf(error), true));
    },
    [openSettings, store],
  );

  return (
    <section class="section devices" aria-labelledby="section-title" ref={areaRef}>
      <header class="section-head">
        <div>
          <h1 id="section-title">Devices</h1>
          {entries.length > 0 && <p class="section-sub">{counts}</p>}
        </div>
      </header>
      <EnableOffers store={store} />
      {entries.length === 0 ? (
        <NoDevices onConnect={() => store.navigate('connections')} />
      ) : (
        <>
          <div class="filters" role="search" aria-label="Filter devices">
            <div class="grow">
              <TextField
                label="Name"
                name="filter"
                type="search"
                value={filter.text}
                attributes={{ placeholder: 'Filter by name' }}
                onInput={(text) => setFilter({ ...filter, text })}
              />
            </div>
            <FilterChoice
              label="Kind"
              every="Every kind"
              value={filter.kind}
              values={kinds}
              text={kindLabel}
              onChange={(kind) => setFilter({ ...filter, kind })}
            />
            <FilterChoice
              label="Provider"
              every="Every provider"
              value={filter.provider}
              values={providers}
              text={providerLabel}
              onChange={(provider) => setFilter({ ...filter, provider })}
            />
            {filtered && (
              <button type="button" class="button flat" onClick={() => setFilter(NO_FILTER)}>
                Clear filters
              </button>
            )}
          </div>
          {rooms.length === 0 ? (
            <p class="quiet" role="status">
              No device matches the filters.
            </p>
          ) : (
            rooms.map(([room, list]) => {
              const { rows, rest } = drawn.get(room) ?? { rows: [], rest: 0 };
              return (
                <section class="room-group" key={room} aria-label={room}>
                  <h2>
                    <Name text={room} lines={2} />
                  </h2>
                  <ul class="device-list" data-list={room} style={rest ? { paddingBottom: `${rest}px` } : undefined}>
                    {rows.map(({ index, gap }) => {
                      const entry = list[index];
                      return (
                        <DeviceRow
                          key={entry.shape.id}
                          store={store}
                          entry={entry}
                          place={index + 1}
                          of={list.length}
                          gap={gap}
                          selected={entry.shape.id === selected}
                          unread={unread}
                          onOpen={open}
                          onSettings={openSettings}
                          onSchedules={setScheduling}
                        />
                      );
                    })}
                  </ul>
                </section>
              );
            })
          )}
        </>
      )}
      {scheduled && <SchedulesDialog device={scheduled} onClose={() => setScheduling(null)} />}
      {controlling && !store.editingDevice.value && (
        <DeviceControls
          store={store}
          id={controlling}
          onSettings={() => openSettings(controlling)}
          onClose={() => setControlling(null)}
        />
      )}
    </section>
  );
}

// One filter's choice: every value, or one of those present.
function FilterChoice(props: {
  label: string;
  every: string;
  value: string | null;
  values: string[];
  text: (value: string) => string;
  onChange: (value: string | null) => void;
}) {
  return (
    <Field label={props.label}>
      {(id) => (
        <select
          id={id}
          value={props.value ?? ALL}
          onChange={(event) => {
            const value = (event.target as HTMLSelectElement).value;
            props.onChange(value === ALL ? null : value);
          }}
        >
          <option value={ALL}>{props.every}</option>
          {props.values.map((value) => (
            <option value={value} key={value}>
              {props.text(value)}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

interface RowProps {
  store: Store;
  entry: Entry;
  // Its place in its room's list, of how many, and the height of the rows
  // not drawn right above it.
  place: number;
  of: number;
  gap: number;
  selected: boolean;
  // The sources whose devices are shown as they last told before this start.
  unread: ReadonlySet<string>;
  onOpen: (entry: Entry) => void;
  onSettings: (id: string) => void;
  onSchedules: (id: string) => void;
}

// Whether the row says what enabling does (a device not enabled yet).
function saysHowToEnable(device: DeviceRecord, camera: boolean): boolean {
  return !camera && device.enabled !== true && device.excluded !== true;
}

// A row is drawn again only when its record (read from its own signal: a
// push that changes another record leaves the row alone), its shape, its
// place or its mark changed. Nothing while the state holds no such record.
const DeviceRow = memoized(
  DeviceRowOf,
  (a: RowProps, b: RowProps) =>
    a.store === b.store &&
    a.entry.shape === b.entry.shape &&
    a.entry.camera === b.entry.camera &&
    a.place === b.place &&
    a.of === b.of &&
    a.gap === b.gap &&
    a.selected === b.selected &&
    a.unread === b.unread &&
    a.onOpen === b.onOpen &&
    a.onSettings === b.onSettings &&
    a.onSchedules === b.onSchedules,
);

function DeviceRowOf(props: RowProps) {
  const { shape, camera } = props.entry;
  const device = camera ? props.store.camera(shape.id) : props.store.device(shape.id);
  return device ? <DeviceRowView {...props} device={device} /> : null;
}

function DeviceRowView(props: RowProps & { device: DeviceRecord }) {
  const { device } = props;
  const { camera } = props.entry;
  const name = deviceName(device);
  // A camera says where it comes from only when its record names a provider.
  const provider = camera && !props.entry.provider ? [] : [providerLabel(props.entry.provider)];
  const notEnabled = saysHowToEnable(device, camera);
  // Its device is shown as its source last told before this start.
  const unread = !camera && notYetRead(device, props.unread);
  const details = [
    kindLabel(props.entry.kind),
    ...provider,
    ...statusNotes(device, camera, unread),
    ...(notEnabled ? [ENABLING_TEXT] : []),
  ].join(' · ');
  const { enabling, enable } = useEnabling(device.id, device.enabled === true, (sentence) => {
    if (sentence) showToast(sentence, true);
  });
  const opens = rowOpens(device, camera);
  return (
    <li
      class={`device-row${props.place === props.of ? ' last' : ''}${props.selected ? ' selected' : ''}${device.excluded === true ? ' excluded' : ''}`}
      data-device={device.id}
      data-row={device.id}
      data-opens={opens}
      style={props.gap ? { marginTop: `${props.gap}px` } : undefined}
      aria-posinset={props.place}
      aria-setsize={props.of}
      tabIndex={-1}
      aria-current={props.selected ? 'true' : undefined}
    >
      <button
        type="button"
        class="row-open"
        title={opens === 'settings' ? `Settings of ${name}` : `Controls of ${name}`}
        onClick={() => props.onOpen(props.entry)}
      >
        <span class="row-icon">
          <Icon name={camera ? 'cameras' : kindIcon(device.kind)} />
        </span>
        <span class="row-text">
          <span class="row-title">
            <Name text={name} lines={1} />
          </span>
          <span class="row-sub line" title={details}>
            {details}
          </span>
        </span>
      </button>
      <div class="row-actions">
        {notEnabled && (
          <button type="button" class="button" aria-label={`Enable ${name}`} disabled={enabling} onClick={enable}>
            {enabling ? 'Enabling…' : 'Enable'}
          </button>
        )}
        {!camera && offersSchedules(device) && (
          <button type="button" class="button" aria-label={`Schedules of ${name}`} onClick={() => props.onSchedules(device.id)}>
            Schedules
          </button>
        )}
        <button type="button" class="button" aria-label={`Settings of ${name}`} onClick={() => props.onSettings(device.id)}>
          <Icon name="settings" size={18} />
          <span>Settings</span>
        </button>
      </div>
    </li>
  );
}
