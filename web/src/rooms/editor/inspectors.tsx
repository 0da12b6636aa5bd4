// The editor's details beside the drawing: the plan's name, counts and scenes
// while nothing is selected; else the selected piece's fields, one inspector
// for each kind (room, light, climate unit, furniture, door or window,
// scene), with its removal. Every field's change goes through `edit`, which
// takes it only when the plan rules accept it (else the field shows the
// rule's sentence and keeps the typed text).
import type { JSX } from 'preact';

import type { Selection } from '../../shared/plan/drawing';
import {
  addDoor,
  displayName,
  FIXTURE_TYPES,
  type FloorPlan,
  FLOORS,
  FURNITURE_KINDS,
  findRoom,
  linkOf,
  linkTo,
  type ListKey,
  MAX_NAME_LENGTH,
  moveToRoom,
  ownPlanName,
  placeAt,
  type PlanScene,
  pointOf,
  removeEntry,
  roomRect,
  setRect,
  updateEntry,
  WALLS,
  wallPoint,
} from '../../shared/plan/plan';
import type { SceneRecord } from '../../shared/scenes';
import type { RecordShape } from '../../state/store';
import { Icon } from '../../ui/icons';
import { Name, nameOr } from '../../ui/name';
import { NumberField, SelectField, TextField } from './fields';
import { checkedName, countOf } from '../../shared/text';

const textOf = (entry: Record<string, unknown>, key: string) => (typeof entry[key] === 'string' ? (entry[key] as string) : '');
const capitalised = (text: string) => text[0].toUpperCase() + text.slice(1);
const choicesOf = (values: readonly string[]) => values.map((value) => ({ value, label: capitalised(value) }));

const LIST_NOUN: Record<ListKey, string> = {
  rooms: 'room',
  lights: 'light',
  acs: 'climate unit',
  furniture: 'piece of furniture',
  openings: 'door or window',
  scenes: 'scene',
};

function isLight(device: RecordShape): boolean {
  const capabilities = device.capabilities ?? {};
  return device.kind === 'light' || (device.kind !== 'climate' && 'power' in capabilities);
}

// What every inspector works on.
export interface Editing {
  plan: FloorPlan;
  // Takes the edit when the plan rules accept it (selecting `select` when
  // given); the rule's sentence otherwise.
  edit: (next: FloorPlan, select?: Selection | null) => string | null;
  select: (item: Selection | null) => void;
  // The home's devices a piece may show (not excluded), and every device by
  // id (their shapes, state/store.ts).
  devices: RecordShape[];
  byId: ReadonlyMap<string, RecordShape>;
  // The home's scenes (run and changed in the main window's Scenes section).
  homeScenes: SceneRecord[];
  // Adds a piece of that kind (in the selected room).
  add: (list: ListKey) => void;
  openConnections: () => void;
}

interface PieceProps {
  editing: Editing;
  item: Selection;
  entry: Record<string, unknown>;
}

const roomChoices = (plan: FloorPlan) => plan.rooms.map((room) => ({ value: room.id, label: displayName(room, 'Room') }));

const commitText = (editing: Editing, item: Selection, key: string) => (text: string) =>
  editing.edit(updateEntry(editing.plan, item.list, item.id, { [key]: text }));

// A room's name is taken without its blanks at both ends, as the rule of
// names has it (the plan's rules refuse one the rule refuses). The field
// shows the name as the plan does, without control characters (empty when
// nothing else is left): a name stored before the rule held stays as it is
// until it is edited.
function NameField({ editing, item, entry }: PieceProps) {
  const commit = commitText(editing, item, 'name');
  const trimmed = item.list === 'rooms' ? (text: string) => commit(checkedName(text, MAX_NAME_LENGTH).name) : commit;
  return <TextField label="Name" value={nameOr(entry.name, '')} commit={trimmed} />;
}

// The device a light or climate unit shows, and the way to connect more.
function LinkField({ editing, item, entry, climate }: PieceProps & { climate: boolean }) {
  const candidates = editing.devices.filter((device) => (climate ? device.kind === 'climate' : isLight(device)));
  const current = linkOf(entry);
  const choices = [
    { value: '', label: 'Not linked' },
    ...candidates.map((device) => ({ value: device.id, label: device.name })),
    ...(current && !editing.byId.has(current) ? [{ value: current, label: `${current} (not connected)` }] : []),
  ];
  return (
    <>
      <SelectField
        label="Device"
        value={current ?? ''}
        choices={choices}
        hint={candidates.length ? undefined : `No ${climate ? 'climate devices' : 'lights'} are connected yet.`}
        onChange={(id) => editing.edit(updateEntry(editing.plan, item.list, item.id, { link: linkTo(id || null) }))}
      />
      <button type="button" class="button flat link-more" onClick={editing.openConnections}>
        <Icon name="connections" size={18} />
        <span>Connect more devices…</span>
      </button>
    </>
  );
}

function PositionFields({ editing, item, entry }: PieceProps) {
  const point = pointOf(entry) ?? [0, 0];
  const list = item.list as 'lights';
  return (
    <div class="field-pair">
      <NumberField label="X (m)" value={point[0]} commit={(x) => editing.edit(placeAt(editing.plan, list, item.id, [x, point[1]]))} />
      <NumberField label="Y (m)" value={point[1]} commit={(y) => editing.edit(placeAt(editing.plan, list, item.id, [point[0], y]))} />
    </div>
  );
}

// A light's or climate unit's room, place and device.
function PlacedFields(props: PieceProps & { list: 'lights' | 'acs' }) {
  const { editing, item, entry, list } = props;
  return (
    <>
      <SelectField
        label="Room"
        value={textOf(entry, 'room')}
        choices={roomChoices(editing.plan)}
        onChange={(room) => editing.edit(moveToRoom(editing.plan, list, item.id, room))}
      />
      <PositionFields editing={editing} item={item} entry={entry} />
      <LinkField editing={editing} item={item} entry={entry} climate={list === 'acs'} />
    </>
  );
}

function RectFields({ editing, item, entry }: PieceProps) {
  const rect = roomRect(entry) ?? [0, 0, 1, 1];
  const set = (index: number) => (value: number) => {
    const next = [...rect] as typeof rect;
    next[index] = value;
    if (item.list === 'rooms' && index >= 2) return editing.edit(updateEntry(editing.plan, 'rooms', item.id, { rect: next }));
    return editing.edit(setRect(editing.plan, item.list as 'rooms', item.id, next));
  };
  return (
    <>
      <div class="field-pair">
        <NumberField label="X (m)" value={rect[0]} commit={set(0)} />
        <NumberField label="Y (m)" value={rect[1]} commit={set(1)} />
      </div>
      <div class="field-pair">
        <NumberField label="Width (m)" value={rect[2]} commit={set(2)} />
        <NumberField label="Depth (m)" value={rect[3]} commit={set(3)} />
      </div>
    </>
  );
}

function RoomInspector(props: PieceProps & { doorTo: string; setDoorTo: (room: string) => void }) {
  const { editing, item, entry } = props;
  const plan = editing.plan;
  const others = roomChoices(plan).filter((choice) => choice.value !== item.id);
  return (
    <>
      <NameField {...props} />
      <SelectField
        label="Floor finish"
        value={textOf(entry, 'floor')}
        choices={choicesOf(FLOORS)}
        onChange={(floor) => editing.edit(updateEntry(plan, 'rooms', item.id, { floor }))}
      />
      <RectFields {...props} />
      <div class="inspector-actions">
        <button type="button" class="button" onClick={() => editing.add('lights')}>
          Add a light here
        </button>
        <button type="button" class="button" onClick={() => editing.add('acs')}>
          Add a climate unit here
        </button>
        <button type="button" class="button" onClick={() => editing.add('furniture')}>
          Add furniture here
        </button>
      </div>
      <div class="door-row">
        <SelectField
          label="Door to"
          value={props.doorTo}
          choices={[{ value: '', label: 'Outside' }, ...others]}
          onChange={props.setDoorTo}
        />
        <button
          type="button"
          class="button"
          onClick={() => {
            const next = addDoor(plan, item.id, props.doorTo || undefined);
            editing.edit(next, { list: 'openings', id: next.openings[next.openings.length - 1].id });
          }}
        >
          Add a door
        </button>
      </div>
    </>
  );
}

function LightInspector(props: PieceProps) {
  const { editing, item, entry } = props;
  return (
    <>
      <NameField {...props} />
      <SelectField
        label="Fixture"
        value={textOf(entry, 'type')}
        choices={choicesOf(FIXTURE_TYPES)}
        onChange={(type) => editing.edit(updateEntry(editing.plan, 'lights', item.id, { type }))}
      />
      <PlacedFields {...props} list="lights" />
    </>
  );
}

function UnitInspector(props: PieceProps) {
  const { editing, item, entry } = props;
  return (
    <>
      <NameField {...props} />
      <SelectField
        label="Wall"
        value={textOf(entry, 'wall')}
        choices={choicesOf(WALLS)}
        onChange={(wall) => {
          const rect = roomRect(findRoom(editing.plan, String(entry.room)) ?? {});
          editing.edit(updateEntry(editing.plan, 'acs', item.id, rect ? { wall, pos: wallPoint(rect, wall) } : { wall }));
        }}
      />
      <PlacedFields {...props} list="acs" />
    </>
  );
}

function FurnitureInspector(props: PieceProps) {
  const { editing, item, entry } = props;
  return (
    <>
      <NameField {...props} />
      <SelectField
        label="Kind"
        value={textOf(entry, 'kind')}
        choices={choicesOf(FURNITURE_KINDS)}
        onChange={(kind) => editing.edit(updateEntry(editing.plan, 'furniture', item.id, { kind }))}
      />
      <RectFields {...props} />
    </>
  );
}

function OpeningInspector(props: PieceProps) {
  const { editing, item, entry } = props;
  const plan = editing.plan;
  const rooms = roomChoices(plan);
  return (
    <>
      <NameField {...props} />
      <SelectField
        label="Kind"
        value={textOf(entry, 'type')}
        choices={[
          { value: 'door', label: 'Door' },
          { value: 'window', label: 'Window' },
        ]}
        onChange={(type) => editing.edit(updateEntry(plan, 'openings', item.id, { type }))}
      />
      <SelectField
        label="Between"
        value={textOf(entry, 'from')}
        choices={rooms}
        onChange={(from) => editing.edit(updateEntry(plan, 'openings', item.id, { from }))}
      />
      <SelectField
        label="And"
        value={textOf(entry, 'to')}
        choices={[{ value: '', label: 'Outside' }, ...rooms]}
        onChange={(to) => editing.edit(updateEntry(plan, 'openings', item.id, { to: to || undefined }))}
      />
      <SelectField
        label="Direction"
        value={entry.orientation === 'vertical' ? 'vertical' : 'horizontal'}
        choices={[
          { value: 'horizontal', label: 'Along a north or south wall' },
          { value: 'vertical', label: 'Along an east or west wall' },
        ]}
        onChange={(orientation) => editing.edit(updateEntry(plan, 'openings', item.id, { orientation }))}
      />
      <PositionFields {...props} />
    </>
  );
}

// A floor-plan scene: its name and what it does with each placed light.
function SceneInspector(props: PieceProps) {
  const { editing, item } = props;
  const plan = editing.plan;
  const scene = props.entry as PlanScene;
  const entries = Array.isArray(scene.lights) ? scene.lights : [];
  const setLight = (id: string, power: boolean | null) => {
    const others = entries.filter((entry) => entry.id !== id);
    const lights = power === null ? others : [...others, { id, power }];
    editing.edit(updateEntry(plan, 'scenes', scene.id, { lights }));
  };
  return (
    <>
      <TextField label="Scene name" value={nameOr(scene.name, '')} commit={commitText(editing, item, 'name')} />
      <fieldset class="scene-lights">
        <legend>Lights in this scene</legend>
        {plan.lights.length === 0 && <p class="muted">Place lights first.</p>}
        {plan.lights.map((light) => {
          const entry = entries.find((e) => e.id === light.id);
          const value = entry ? (entry.power ? 'on' : 'off') : 'leave';
          return (
            <SelectField
              key={light.id}
              label={displayName(light, 'Light')}
              value={value}
              choices={[
                { value: 'leave', label: 'Leave as it is' },
                { value: 'on', label: 'On' },
                { value: 'off', label: 'Off' },
              ]}
              onChange={(choice) => setLight(light.id, choice === 'leave' ? null : choice === 'on')}
            />
          );
        })}
      </fieldset>
    </>
  );
}

// Nothing selected: the plan's name, what it holds, and its scenes.
function PlanInspector({ editing }: { editing: Editing }) {
  const { plan, homeScenes } = editing;
  return (
    <>
      <h2>Plan</h2>
      <TextField
        label="Plan name"
        value={ownPlanName(plan)}
        hint="Left empty, the plan goes by the home's name."
        commit={(text) => editing.edit({ ...plan, name: text })}
      />
      <p class="muted">
        {`${countOf(plan.rooms.length, 'room', 'rooms')}, ${countOf(plan.lights.length, 'light', 'lights')}, ${countOf(plan.acs.length, 'climate unit', 'climate units')}.`}
      </p>
      <p class="muted">Select a room or anything in it to edit it. Drag to move; arrow keys move the selected piece, Shift with the arrows changes a room's size.</p>
      <h3>Scenes</h3>
      {homeScenes.length === 0 && plan.scenes.length === 0 && <p class="muted">No scenes yet.</p>}
      {homeScenes.length > 0 && (
        <>
          <p class="muted">The home's scenes (run and changed in Orvello's Scenes section):</p>
          <ul class="plain-list" aria-label="The home's scenes">
            {homeScenes.map((scene) => (
              <li key={scene.id}>
                <Name text={nameOr(scene.name, 'Unnamed scene')} lines={2} />
                <span class="muted">{countOf(scene.steps.length, 'setting', 'settings')}</span>
              </li>
            ))}
          </ul>
        </>
      )}
      {plan.scenes.length > 0 && (
        <>
          <p class="muted">Lighting scenes of this plan:</p>
          <ul class="plain-list" aria-label="Lighting scenes of this plan">
            {plan.scenes.map((scene) => (
              <li key={scene.id}>
                <Name text={displayName(scene, 'Scene')} lines={2} />
                <button type="button" class="button" onClick={() => editing.select({ list: 'scenes', id: scene.id })}>
                  Edit
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </>
  );
}

const PIECES: Record<Exclude<ListKey, 'rooms'>, (props: PieceProps) => JSX.Element> = {
  lights: LightInspector,
  acs: UnitInspector,
  furniture: FurnitureInspector,
  openings: OpeningInspector,
  scenes: SceneInspector,
};

export function Inspector(props: {
  editing: Editing;
  selected: Selection | null;
  entry: Record<string, unknown> | undefined;
  // The room the next door of a room leads to ("" is outside).
  doorTo: string;
  setDoorTo: (room: string) => void;
}) {
  const { editing, selected: item, entry } = props;
  if (!item || !entry) return <PlanInspector editing={editing} />;
  const noun = capitalised(LIST_NOUN[item.list]);
  const link = item.list === 'lights' ? linkOf(entry) : null;
  const linked = link ? (editing.byId.get(link)?.name ?? null) : null;
  const Piece = item.list === 'rooms' ? null : PIECES[item.list];
  return (
    <>
      <div class="inspector-head">
        <h2>{`${noun}: ${displayName(entry, noun)}`}</h2>
        <button type="button" class="icon-button" aria-label="Close the details" onClick={() => editing.select(null)}>
          <Icon name="close" size={18} />
        </button>
      </div>
      {linked && <p class="muted">{`Shows ${linked}.`}</p>}
      {Piece ? (
        <Piece editing={editing} item={item} entry={entry} />
      ) : (
        <RoomInspector editing={editing} item={item} entry={entry} doorTo={props.doorTo} setDoorTo={props.setDoorTo} />
      )}
      <button
        type="button"
        class="button danger"
        onClick={() => editing.edit(removeEntry(editing.plan, item.list, item.id), null)}
      >
        {`Remove this ${LIST_NOUN[item.list]}`}
      </button>
    </>
  );
}
