// The room view (rooms/view.html in mode "viewer"): the floor plan with the
// live state of the devices its lights and climate units show, as the host
// pushes it (window.orvelloRoom.update). Pressing a light or unit shows its
// device's controls beside the plan; they send their commands as page
// actions on the room pages' bridge, "Open in Devices" shows the device in
// the main window ("openDevice") and "Edit floor plan" opens the editor
// ("openEditor"). What comes and goes moves nothing: a refusal stands on
// the header's line between the title and the toolbar (one line, cut with
// an ellipsis and whole in its tooltip, its place kept while there is
// none), never over the plan's lights, and the line naming the chosen light
// is one line.
import { useState } from 'preact/hooks';

import { request, sentenceOf } from '../bridge/bridge';
import type { CommandParams } from '../bridge/methods';
import { DeviceTile } from '../shared/tiles/tile';
import type { Store } from '../state/store';
import { EmptyState } from '../ui/empty_state';
import { Icon } from '../ui/icons';
import { Name } from '../ui/name';
import { lightLabel, lightState, PlanDrawing, type Selection, unitLabel } from '../shared/plan/drawing';
import { displayName, type FloorPlan, linkOf, planName, readPlan } from '../shared/plan/plan';
import { countOf, countText } from '../shared/text';

const sendThroughRoomBridge = (params: CommandParams) => request('command', { ...params });

// `notice`: the note of a page loaded again after its web process ended,
// shown on the header's line until a refusal takes its place.
export function RoomView({ store, initial, notice = null }: { store: Store; initial: unknown; notice?: string | null }) {
  const [plan] = useState<FloorPlan>(() => readPlan(initial));
  const [selected, setSelected] = useState<Selection | null>(null);
  const [refusal, setRefusal] = useState<string | null>(null);
  // The records of the devices the plan links, each read by id: a push that
  // changes another device draws nothing here.
  const byId = store.deviceLookup;

  const entry = selected
    ? (plan[selected.list] as { id: string; name?: unknown; link?: unknown }[]).find((e) => e.id === selected.id)
    : undefined;
  const deviceId = entry ? linkOf(entry) : null;
  const device = deviceId ? byId.get(deviceId) : undefined;

  async function ask(type: string, fields: Record<string, unknown> = {}) {
    try {
      await request(type, fields);
      setRefusal(null);
    } catch (error) {
      setRefusal(sentenceOf(error));
    }
  }

  const lit = plan.lights.filter((light) => {
    const state = lightState(light, byId);
    return state.on && state.available;
  }).length;
  const title = planName(plan, store.homeName.value, 'Room view');
  const label = entry && selected ? (selected.list === 'lights' ? lightLabel(entry, byId) : unitLabel(entry, byId)) : '';

  return (
    <div class="rooms-page viewer">
      <header class="rooms-head">
        <div class="rooms-title">
          <h1>
            <Name text={title} lines={2} />
          </h1>
          <p class="section-sub" aria-live="polite">
            {plan.lights.length ? `${countText(lit)} of ${countOf(plan.lights.length, 'light', 'lights')} on` : 'No lights placed yet'}
          </p>
        </div>
        <div class="head-note">
          {refusal ? (
            <p class="inline-error line" role="alert" title={refusal}>
              {refusal}
            </p>
          ) : (
            notice && (
              <p class="muted line" role="status" title={notice}>
                {notice}
              </p>
            )
          )}
        </div>
        <div class="toolbar">
          <button type="button" class="button" onClick={() => ask('openEditor')}>
            <Icon name="edit" size={18} />
            <span>Edit floor plan</span>
          </button>
        </div>
      </header>
      <div class="rooms-body">
        <div class="plan-stage">
          <PlanDrawing
            plan={plan}
            mode="viewer"
            devices={byId}
            label="Floor plan with the lights and climate units"
            selected={selected}
            onActivate={(item) => {
              if (item.list === 'lights' || item.list === 'acs') setSelected(item);
            }}
          />
        </div>
        <aside class="inspector" aria-label="Details">
          {!entry || !selected ? (
            <EmptyState
              icon="light"
              title="Choose a light or climate unit"
              text="Its controls appear here. Lit bulbs are on; grey ones are off or not linked."
            />
          ) : (
            <>
              <div class="inspector-head">
                <h2>{displayName(entry, selected.list === 'lights' ? 'Light' : 'Climate unit')}</h2>
                <button type="button" class="icon-button" aria-label="Close the details" onClick={() => setSelected(null)}>
                  <Icon name="close" size={18} />
                </button>
              </div>
              <p class="muted line" title={label}>
                {label}
              </p>
              {device ? (
                <>
                  <div class="canvas stacked">
                    <DeviceTile
                      key={device.id}
                      store={store}
                      id={device.id}
                      item={{ id: `device:${device.id}`, size: 'large', hidden: false }}
                      full={false}
                      arranging={false}
                      send={sendThroughRoomBridge}
                    />
                  </div>
                  <button type="button" class="button" onClick={() => ask('openDevice', { id: device.id })}>
                    <Icon name="open" size={18} />
                    <span>Open in Devices</span>
                  </button>
                </>
              ) : (
                <>
                  <p>
                    {deviceId
                      ? 'The device this item shows is not connected now.'
                      : 'This item is not linked to a device yet. Link it in the floor-plan editor.'}
                  </p>
                  <button type="button" class="button" onClick={() => ask('openEditor')}>
                    Edit floor plan
                  </button>
                </>
              )}
            </>
          )}
        </aside>
      </div>
    </div>
  );
}
