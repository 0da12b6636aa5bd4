// The Rooms section: the home's rooms with the devices in each, and the way
// to the floor-plan editor ("rooms.open") and the room view ("rooms.view"),
// which open in windows of their own.
import { call } from '../../bridge/bridge';
import { deviceName, type Store } from '../../state/store';
import { EmptyState } from '../../ui/empty_state';
import { Name } from '../../ui/name';
import { Outcome, useAction } from '../action';

export function Rooms({ store }: { store: Store }) {
  const action = useAction();
  const rooms = [...store.devicesByRoom.value.entries()];
  return (
    <section class="section rooms" aria-labelledby="section-title">
      <header class="section-head">
        <div>
          <h1 id="section-title">Rooms</h1>
          <p class="section-sub">Draw the home's floor plan and watch it live.</p>
        </div>
        <div class="toolbar">
          <button
            type="button"
            class="button"
            disabled={action.busy}
            onClick={() => action.run(() => call('rooms.view', {}))}
          >
            Room view
          </button>
          <button
            type="button"
            class="button primary"
            disabled={action.busy}
            onClick={() => action.run(() => call('rooms.open', {}))}
          >
            Edit the floor plan
          </button>
        </div>
      </header>
      <Outcome error={action.error} />
      {rooms.length === 0 ? (
        <EmptyState icon="rooms" title="No devices yet" text="Rooms fill as devices are connected." />
      ) : (
        <div class="card-grid">
          {rooms.map(([room, devices]) => (
            <article key={room} class="card room" aria-label={room}>
              <header class="card-head">
                <div class="row-text">
                  <h3>
                    <Name text={room} lines={2} />
                  </h3>
                  <span class="row-sub">{devices.length === 1 ? '1 device' : `${devices.length} devices`}</span>
                </div>
              </header>
              <ul class="room-devices">
                {devices.map((device) => (
                  <li key={device.id}>
                    <Name text={deviceName(device)} lines={2} />
                  </li>
                ))}
              </ul>
            </article>
          ))}
        </div>
      )}
    </section>
  );
}
