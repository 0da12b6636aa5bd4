// The Rooms section: the home's rooms with the devices in each, and the way
// to the floor-plan editor ("rooms.open") and the room view ("rooms.view"),
// which open in windows of their own (a refusal is a note at the window's
// foot, so no card moves). Each room's list draws only the names near view
// (ui/windowed_lists.ts). It reads the devices' shapes alone
// (state/store.ts): a push that changes a device's state draws nothing here.
import { useMemo, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import type { Store } from '../../state/store';
import { EmptyState } from '../../ui/empty_state';
import { Name } from '../../ui/name';
import { useWindowedLists } from '../../ui/windowed_lists';
import { showToast } from '../../ui/toast';
import { countOf } from '../../shared/text';

// About how high a device's line is before it is drawn.
const LINE_HEIGHT = 19;
const lineHeight = () => LINE_HEIGHT;

export function Rooms({ store }: { store: Store }) {
  const [busy, setBusy] = useState(false);
  const open = async (method: 'rooms.view' | 'rooms.open') => {
    setBusy(true);
    try {
      await call(method, {});
    } catch (error) {
      showToast(sentenceOf(error), true);
    } finally {
      setBusy(false);
    }
  };
  const byRoom = store.devicesByRoom.value;
  const rooms = useMemo(() => [...byRoom.entries()], [byRoom]);
  const areaRef = useRef<HTMLElement>(null);
  const lists = useMemo(() => rooms.map(([room, devices]) => ({ key: room, ids: devices.map((d) => d.id) })), [rooms]);
  const drawn = useWindowedLists(areaRef, lists, lineHeight);
  return (
    <section class="section rooms" aria-labelledby="section-title" ref={areaRef}>
      <header class="section-head">
        <div>
          <h1 id="section-title">Rooms</h1>
          <p class="section-sub">Draw the home's floor plan and watch it live.</p>
        </div>
        <div class="toolbar">
          <button
            type="button"
            class="button"
            disabled={busy}
            onClick={() => open('rooms.view')}
          >
            Room view
          </button>
          <button
            type="button"
            class="button primary"
            disabled={busy}
            onClick={() => open('rooms.open')}
          >
            Edit the floor plan
          </button>
        </div>
      </header>
      {rooms.length === 0 ? (
        <EmptyState icon="rooms" title="No devices yet" text="Rooms fill as devices are connected." />
      ) : (
        <div class="card-grid">
          {rooms.map(([room, devices]) => {
            const { rows, rest } = drawn.get(room) ?? { rows: [], rest: 0 };
            return (
              <article key={room} class="card room" aria-label={room}>
                <header class="card-head">
                  <div class="row-text">
                    <h3>
                      <Name text={room} lines={2} />
                    </h3>
                    <span class="row-sub">{countOf(devices.length, 'device', 'devices')}</span>
                  </div>
                </header>
                <ul class="room-devices" data-list={room} style={rest ? { paddingBottom: `${rest}px` } : undefined}>
                  {rows.map(({ id, index, gap }) => (
                    <li
                      key={id}
                      data-row={id}
                      style={gap ? { marginTop: `${gap}px` } : undefined}
                      aria-posinset={index + 1}
                      aria-setsize={devices.length}
                    >
                      <Name text={devices[index].name} lines={2} />
                    </li>
                  ))}
                </ul>
              </article>
            );
          })}
        </div>
      )}
    </section>
  );
}
