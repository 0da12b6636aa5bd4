// The Devices section: every device and camera of the home, grouped by room
// and filtered by name, kind and provider. Each row opens the device's
// settings (the window-wide settings dialog) and, for a switch, its
// schedules. The host's selectDevice lands here: the device comes into view,
// marked and focused, with the filters cleared when they hid it.
import { useCallback, useEffect, useMemo, useState } from 'preact/hooks';

import { deviceName, type Store } from '../../state/store';
import { NoDevices } from '../../ui/empty_state';
import { Field, TextField } from '../../ui/controls';
import { Icon, kindIcon } from '../../ui/icons';
import { memoized } from '../../ui/memo';
import { Name } from '../../ui/name';
import {
  choicesOf,
  entriesOf,
  type Entry,
  type Filter,
  groupByRoom,
  kindLabel,
  matches,
  NO_FILTER,
  offersSchedules,
  providerLabel,
  statusNotes,
} from './device_list';
import { SchedulesDialog } from './schedules_dialog';

const ALL = '*';

export function Devices({ store }: { store: Store }) {
  const [filter, setFilter] = useState<Filter>(NO_FILTER);
  const [scheduling, setScheduling] = useState<string | null>(null);
  const entries = useMemo(
    () => entriesOf(store.devices.value, store.cameras.value),
    [store.devices.value, store.cameras.value],
  );
  const { kinds, providers } = choicesOf(entries);
  const rooms = groupByRoom(entries, filter);
  const selected = store.selectedDevice.value;

  useEffect(() => {
    if (!selected) return;
    const entry = entries.find((e) => e.device.id === selected);
    if (entry && !matches(entry, filter)) {
      setFilter(NO_FILTER);
      return;
    }
    const row = document.querySelector<HTMLElement>(`[data-device="${CSS.escape(selected)}"]`);
    row?.scrollIntoView({ block: 'nearest' });
    row?.focus();
  }, [selected, filter, entries.length]);

  const deviceCount = entries.filter((e) => !e.camera).length;
  const cameraCount = entries.length - deviceCount;
  const counts = [
    deviceCount === 1 ? '1 device' : `${deviceCount} devices`,
    ...(cameraCount ? [cameraCount === 1 ? '1 camera' : `${cameraCount} cameras`] : []),
  ].join(', ');
  const filtered = filter.text.trim() !== '' || filter.kind !== null || filter.provider !== null;
  const scheduled = scheduling ? store.devicesById.value.get(scheduling) : undefined;
  const openSettings = useCallback((id: string) => (store.editingDevice.value = id), [store]);

  return (
    <section class="section devices" aria-labelledby="section-title">
      <header class="section-head">
        <div>
          <h1 id="section-title">Devices</h1>
          {entries.length > 0 && <p class="section-sub">{counts}</p>}
        </div>
      </header>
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
            rooms.map(([room, list]) => (
              <section class="room-group" key={room} aria-label={room}>
                <h2>
                  <Name text={room} lines={2} />
                </h2>
                <ul class="device-list">
                  {list.map((entry) => (
                    <DeviceRow
                      key={entry.device.id}
                      entry={entry}
                      selected={entry.device.id === selected}
                      onSettings={openSettings}
                      onSchedules={setScheduling}
                    />
                  ))}
                </ul>
              </section>
            ))
          )}
        </>
      )}
      {scheduled && <SchedulesDialog device={scheduled} onClose={() => setScheduling(null)} />}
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
  entry: Entry;
  selected: boolean;
  onSettings: (id: string) => void;
  onSchedules: (id: string) => void;
}

// A row is drawn again only when its device record (kept as the same object
// while unchanged) or its mark changed.
const DeviceRow = memoized(
  DeviceRowView,
  (a: RowProps, b: RowProps) =>
    a.entry.device === b.entry.device &&
    a.entry.camera === b.entry.camera &&
    a.selected === b.selected &&
    a.onSettings === b.onSettings &&
    a.onSchedules === b.onSchedules,
);

function DeviceRowView(props: RowProps) {
  const { device, camera } = props.entry;
  const name = deviceName(device);
  // A camera says where it comes from only when its record names a provider.
  const provider = camera && !props.entry.provider ? [] : [providerLabel(props.entry.provider)];
  const details = [kindLabel(props.entry.kind), ...provider, ...statusNotes(props.entry)];
  return (
    <li
      class={`device-row${props.selected ? ' selected' : ''}${device.excluded === true ? ' excluded' : ''}`}
      data-device={device.id}
      tabIndex={-1}
      aria-current={props.selected ? 'true' : undefined}
    >
      <span class="row-icon">
        <Icon name={camera ? 'cameras' : kindIcon(device.kind)} />
      </span>
      <div class="row-text">
        <span class="row-title">
          <Name text={name} lines={2} />
        </span>
        <span class="row-sub">{details.join(' · ')}</span>
      </div>
      <div class="row-actions">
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
