// The floor-plan editor (rooms/index.html in mode "editor"): rooms drawn as
// rectangles on a half-metre grid, dragged with the pointer or moved with the
// arrow keys (Shift and the arrows change a room's size); lights, climate
// units, furniture and doors placed in them and edited beside the drawing;
// floor-plan scenes; undo and redo. Every edit is checked against the plan
// rules before it takes effect: a refused one shows the rule's sentence and
// the plan stays as it was, with the user's typing still in its field.
// "Save" stores the plan ("savePlan"); import and export read and write a plan
// file ("importPlan", "exportPlan"); an imported plan that breaks a rule is
// not taken, and its sentence is shown.
import { useEffect, useRef, useState } from 'preact/hooks';

import { call, request, sentenceOf } from '../bridge/bridge';
import type { DeviceRecord } from '../bridge/methods';
import { scenesOf } from '../main/scenes/scenes';
import { deviceName, type Store } from '../state/store';
import { Icon } from '../ui/icons';
import { Name } from '../ui/name';
import { linkedDeviceName, PlanDrawing, planPoint, type Selection } from './drawing';
import { NumberField, SelectField, TextField } from './fields';
import { type History, record, redo, startHistory, undo } from './history';
import {
  addDoor,
  addFurniture,
  addLight,
  addRoom,
  addScene,
  bounds,
  displayName,
  FIXTURE_TYPES,
  type FloorPlan,
  FLOORS,
  FURNITURE_KINDS,
  findRoom,
  GRID,
  linkOf,
  linkTo,
  type ListKey,
  moveToRoom,
  ownPlanName,
  placeAt,
  planName,
  planProblem,
  pointOf,
  readPlan,
  removeEntry,
  roomRect,
  setRect,
  snap,
  updateEntry,
  WALLS,
  wallPoint,
  addUnit,
  type PlanScene,
} from './plan';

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

// The toolbar's additions.
const ADD_BUTTONS: { list: ListKey; label: string; icon?: string }[] = [
  { list: 'rooms', label: 'Room', icon: 'plus' },
  { list: 'lights', label: 'Light', icon: 'light' },
  { list: 'acs', label: 'Climate unit', icon: 'climate' },
  { list: 'furniture', label: 'Furniture' },
  { list: 'openings', label: 'Door' },
  { list: 'scenes', label: 'Scene', icon: 'scenes' },
];

interface Drag {
  item: Selection;
  resizing: boolean;
  start: [number, number];
  from: FloorPlan;
  moved: boolean;
}

function isLight(device: DeviceRecord): boolean {
  const capabilities = device.capabilities ?? {};
  return device.kind === 'light' || (device.kind !== 'climate' && 'power' in capabilities);
}

export function Editor({ store, initial }: { store: Store; initial: unknown }) {
  const [history, setHistory] = useState<History<FloorPlan>>(() => startHistory(readPlan(initial)));
  const [saved, setSaved] = useState<FloorPlan | null>(() => history.present);
  const [selected, setSelected] = useState<Selection | null>(null);
  const [refusal, setRefusal] = useState<string | null>(() => planProblem(readPlan(initial)));
  const [status, setStatus] = useState('');
  const [busy, setBusy] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [preview, setPreview] = useState<FloorPlan | null>(null);
  const [doorTo, setDoorTo] = useState('');
  const svgRef = useRef<SVGSVGElement | null>(null);
  // The drawn area stays put while a drag runs.
  const [frozenView, setFrozenView] = useState<ReturnType<typeof bounds> | null>(null);

  const plan = history.present;
  const shown = preview ?? plan;
  const devices = store.devices.value.filter((device) => device.excluded !== true);
  const byId = store.devicesById.value;
  const homeScenes = scenesOf(store.home.value);
  const dirty = saved !== plan;

  // Takes an edit when the plan rules accept it; else shows the sentence.
  function edit(next: FloorPlan, select?: Selection | null): string | null {
    const problem = planProblem(next);
    if (problem) {
      setRefusal(problem);
      return problem;
    }
    setRefusal(null);
    setStatus('');
    setHistory((current) => record(current, next));
    if (select !== undefined) setSelected(select);
    return null;
  }

  const last = (list: ListKey, next: FloorPlan): Selection => {
    const entries = next[list] as { id: string }[];
    return { list, id: entries[entries.length - 1].id };
  };
  const roomForNew = (): string => {
    if (selected?.list === 'rooms') return selected.id;
    const entry = selected && (plan[selected.list] as { id: string; room?: unknown; from?: unknown }[]).find((e) => e.id === selected.id);
    const room = entry && typeof entry.room === 'string' ? entry.room : entry && typeof entry.from === 'string' ? entry.from : null;
    return room && findRoom(plan, room) ? room : plan.rooms[0]?.id ?? '';
  };
  function add(list: ListKey) {
    const room = roomForNew();
    const next =
      list === 'rooms'
        ? addRoom(plan)
        : list === 'lights'
          ? addLight(plan, room)
          : list === 'acs'
            ? addUnit(plan, room)
            : list === 'furniture'
              ? addFurniture(plan, room)
              : list === 'openings'
                ? addDoor(plan, room)
                : addScene(plan);
    edit(next, last(list, next));
  }

  const doUndo = () => {
    setHistory((current) => undo(current));
    setRefusal(null);
  };
  const doRedo = () => {
    setHistory((current) => redo(current));
    setRefusal(null);
  };

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const target = event.target as HTMLElement;
      if (target.closest('input, select, textarea')) return;
      const key = event.key.toLowerCase();
      if ((event.ctrlKey || event.metaKey) && key === 'z') {
        event.preventDefault();
        if (event.shiftKey) doRedo();
        else doUndo();
      } else if ((event.ctrlKey || event.metaKey) && key === 'y') {
        event.preventDefault();
        doRedo();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The selected entry still exists (undo may take it away).
  const entryOf = (item: Selection | null) =>
    item ? (shown[item.list] as { id: string }[]).find((entry) => entry.id === item.id) : undefined;
  useEffect(() => {
    if (selected && !entryOf(selected)) setSelected(null);
  }, [plan]);

  // Moves an entry by (dx, dy) metres from the plan `from`.
  function moved(from: FloorPlan, item: Selection, dx: number, dy: number): FloorPlan {
    const entry = (from[item.list] as Record<string, unknown>[]).find((e) => e.id === item.id);
    if (!entry) return from;
    if (item.list === 'rooms' || item.list === 'furniture') {
      const rect = roomRect(entry);
      if (!rect) return from;
      return setRect(from, item.list, item.id, [snap(rect[0] + dx), snap(rect[1] + dy), rect[2], rect[3]]);
    }
    if (item.list === 'lights' || item.list === 'acs' || item.list === 'openings') {
      const point = pointOf(entry);
      if (!point) return from;
      const step = item.list === 'openings' ? GRID / 5 : GRID / 2;
      return placeAt(from, item.list, item.id, [snap(point[0] + dx, step), snap(point[1] + dy, step)]);
    }
    return from;
  }

  function resized(from: FloorPlan, item: Selection, dw: number, dh: number): FloorPlan {
    if (item.list !== 'rooms' && item.list !== 'furniture') return from;
    const entry = (from[item.list] as Record<string, unknown>[]).find((e) => e.id === item.id);
    const rect = entry && roomRect(entry);
    if (!rect) return from;
    const width = Math.max(GRID, snap(rect[2] + dw));
    const height = Math.max(GRID, snap(rect[3] + dh));
    return setRect(from, item.list, item.id, [rect[0], rect[1], width, height]);
  }

  function startDrag(item: Selection, event: PointerEvent, resizing: boolean) {
    if (event.button !== 0 || !svgRef.current) return;
    event.stopPropagation();
    setSelected(item);
    if (item.list === 'scenes') return;
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    setFrozenView(bounds(plan, 1.5));
    const start = planPoint(svgRef.current, event.clientX, event.clientY);
    setDrag({ item, resizing, start, from: plan, moved: false });
  }

  function onPointerMove(event: PointerEvent) {
    if (!drag || !svgRef.current) return;
    const [x, y] = planPoint(svgRef.current, event.clientX, event.clientY);
    const dx = x - drag.start[0];
    const dy = y - drag.start[1];
    if (!drag.moved && Math.hypot(dx, dy) < GRID / 2) return;
    if (!drag.moved) setDrag({ ...drag, moved: true });
    setPreview(drag.resizing ? resized(drag.from, drag.item, dx, dy) : moved(drag.from, drag.item, dx, dy));
  }

  function endDrag() {
    if (!drag) return;
    if (preview && preview !== drag.from) edit(preview);
    setPreview(null);
    setDrag(null);
    setFrozenView(null);
  }

  function onItemKeyDown(item: Selection, event: KeyboardEvent) {
    const arrows: Record<string, [number, number]> = {
      ArrowLeft: [-GRID, 0],
      ArrowRight: [GRID, 0],
      ArrowUp: [0, -GRID],
      ArrowDown: [0, GRID],
    };
    if (event.key === 'Delete' || event.key === 'Backspace') {
      event.preventDefault();
      edit(removeEntry(plan, item.list, item.id), null);
      return;
    }
    const step = arrows[event.key];
    if (!step) return;
    event.preventDefault();
    setSelected(item);
    edit(event.shiftKey ? resized(plan, item, step[0], step[1]) : moved(plan, item, step[0], step[1]));
  }

  async function save() {
    const problem = planProblem(plan);
    if (problem) {
      setRefusal(problem);
      return;
    }
    setBusy(true);
    setStatus('Saving…');
    try {
      await request('savePlan', { config: plan });
      setSaved(plan);
      setRefusal(null);
      setStatus('Saved.');
    } catch (error) {
      setRefusal(sentenceOf(error));
      setStatus('');
    } finally {
      setBusy(false);
    }
  }

  async function importPlan() {
    setBusy(true);
    try {
      const answer = (await request('importPlan')) as { config?: unknown; cancelled?: boolean };
      if (answer?.cancelled || answer?.config === undefined) return;
      const problem = planProblem(answer.config);
      if (problem) {
        setRefusal(problem);
        setStatus('');
        return;
      }
      edit(readPlan(answer.config), null);
      setStatus('Imported. Save to keep this plan.');
    } catch (error) {
      setRefusal(sentenceOf(error));
    } finally {
      setBusy(false);
    }
  }

  async function exportPlan() {
    setBusy(true);
    try {
      const answer = (await request('exportPlan', { config: plan })) as { saved?: boolean };
      if (answer?.saved) setStatus('Exported.');
      setRefusal(null);
    } catch (error) {
      setRefusal(sentenceOf(error));
    } finally {
      setBusy(false);
    }
  }

  const openConnections = () => request('openConnections').catch((error) => setRefusal(sentenceOf(error)));
  const openRoomView = () => call('rooms.view', {}).catch((error) => setRefusal(sentenceOf(error)));

  const roomChoices = plan.rooms.map((room) => ({ value: room.id, label: displayName(room, 'Room') }));
  const selectedEntry = entryOf(selected) as Record<string, unknown> | undefined;

  const commitText = (item: Selection, key: string) => (text: string) =>
    edit(updateEntry(plan, item.list, item.id, { [key]: text }));

  function linkField(item: Selection, entry: Record<string, unknown>, climate: boolean) {
    const candidates = devices.filter((device) => (climate ? device.kind === 'climate' : isLight(device)));
    const current = linkOf(entry);
    const choices = [
      { value: '', label: 'Not linked' },
      ...candidates.map((device) => ({ value: device.id, label: deviceName(device) })),
      ...(current && !byId.has(current) ? [{ value: current, label: `${current} (not connected)` }] : []),
    ];
    return (
      <>
        <SelectField
          label="Device"
          value={current ?? ''}
          choices={choices}
          hint={candidates.length ? undefined : `No ${climate ? 'climate devices' : 'lights'} are connected yet.`}
          onChange={(id) => edit(updateEntry(plan, item.list, item.id, { link: linkTo(id || null) }))}
        />
        <button type="button" class="button flat link-more" onClick={openConnections}>
          <Icon name="connections" size={18} />
          <span>Connect more devices…</span>
        </button>
      </>
    );
  }

  function positionFields(item: Selection, entry: Record<string, unknown>) {
    const point = pointOf(entry) ?? [0, 0];
    return (
      <div class="field-pair">
        <NumberField label="X (m)" value={point[0]} commit={(x) => edit(placeAt(plan, item.list as 'lights', item.id, [x, point[1]]))} />
        <NumberField label="Y (m)" value={point[1]} commit={(y) => edit(placeAt(plan, item.list as 'lights', item.id, [point[0], y]))} />
      </div>
    );
  }

  // A light's or climate unit's room, place and device.
  function placedFields(list: 'lights' | 'acs', item: Selection, entry: Record<string, unknown>) {
    return (
      <>
        <SelectField
          label="Room"
          value={textOf(entry, 'room')}
          choices={roomChoices}
          onChange={(room) => edit(moveToRoom(plan, list, item.id, room))}
        />
        {positionFields(item, entry)}
        {linkField(item, entry, list === 'acs')}
      </>
    );
  }

  function rectFields(item: Selection, entry: Record<string, unknown>) {
    const rect = roomRect(entry) ?? [0, 0, 1, 1];
    const set = (index: number) => (value: number) => {
      const next = [...rect] as typeof rect;
      next[index] = value;
      if (item.list === 'rooms' && index >= 2) return edit(updateEntry(plan, 'rooms', item.id, { rect: next }));
      return edit(setRect(plan, item.list as 'rooms', item.id, next));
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

  function sceneEditor(scene: PlanScene) {
    const item: Selection = { list: 'scenes', id: scene.id };
    const entries = Array.isArray(scene.lights) ? scene.lights : [];
    const setLight = (id: string, power: boolean | null) => {
      const others = entries.filter((entry) => entry.id !== id);
      const lights = power === null ? others : [...others, { id, power }];
      edit(updateEntry(plan, 'scenes', scene.id, { lights }));
    };
    return (
      <>
        <TextField label="Scene name" value={typeof scene.name === 'string' ? scene.name : ''} commit={commitText(item, 'name')} />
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

  function inspector() {
    if (!selected || !selectedEntry) {
      return (
        <>
          <h2>Plan</h2>
          <TextField
            label="Plan name"
            value={ownPlanName(plan)}
            hint="Left empty, the plan goes by the home's name."
            commit={(text) => edit({ ...plan, name: text })}
          />
          <p class="muted">
            {`${plan.rooms.length} ${plan.rooms.length === 1 ? 'room' : 'rooms'}, ${plan.lights.length} ${plan.lights.length === 1 ? 'light' : 'lights'}, ${plan.acs.length} climate ${plan.acs.length === 1 ? 'unit' : 'units'}.`}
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
                    <Name text={scene.name} lines={2} />
                    <span class="muted">{scene.steps.length === 1 ? '1 setting' : `${scene.steps.length} settings`}</span>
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
                    <button type="button" class="button" onClick={() => setSelected({ list: 'scenes', id: scene.id })}>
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
    const item = selected;
    const entry = selectedEntry;
    const name = textOf(entry, 'name');
    const nameField = <TextField label="Name" value={name} commit={commitText(item, 'name')} />;
    let body;
    switch (item.list) {
      case 'rooms': {
        const others = roomChoices.filter((choice) => choice.value !== item.id);
        body = (
          <>
            {nameField}
            <SelectField
              label="Floor finish"
              value={textOf(entry, 'floor')}
              choices={choicesOf(FLOORS)}
              onChange={(floor) => edit(updateEntry(plan, 'rooms', item.id, { floor }))}
            />
            {rectFields(item, entry)}
            <div class="inspector-actions">
              <button type="button" class="button" onClick={() => add('lights')}>
                Add a light here
              </button>
              <button type="button" class="button" onClick={() => add('acs')}>
                Add a climate unit here
              </button>
              <button type="button" class="button" onClick={() => add('furniture')}>
                Add furniture here
              </button>
            </div>
            <div class="door-row">
              <SelectField
                label="Door to"
                value={doorTo}
                choices={[{ value: '', label: 'Outside' }, ...others]}
                onChange={setDoorTo}
              />
              <button
                type="button"
                class="button"
                onClick={() => {
                  const next = addDoor(plan, item.id, doorTo || undefined);
                  edit(next, last('openings', next));
                }}
              >
                Add a door
              </button>
            </div>
          </>
        );
        break;
      }
      case 'lights':
        body = (
          <>
            {nameField}
            <SelectField
              label="Fixture"
              value={textOf(entry, 'type')}
              choices={choicesOf(FIXTURE_TYPES)}
              onChange={(type) => edit(updateEntry(plan, 'lights', item.id, { type }))}
            />
            {placedFields('lights', item, entry)}
          </>
        );
        break;
      case 'acs':
        body = (
          <>
            {nameField}
            <SelectField
              label="Wall"
              value={textOf(entry, 'wall')}
              choices={choicesOf(WALLS)}
              onChange={(wall) => {
                const rect = roomRect(findRoom(plan, String(entry.room)) ?? {});
                edit(updateEntry(plan, 'acs', item.id, rect ? { wall, pos: wallPoint(rect, wall) } : { wall }));
              }}
            />
            {placedFields('acs', item, entry)}
          </>
        );
        break;
      case 'furniture':
        body = (
          <>
            {nameField}
            <SelectField
              label="Kind"
              value={textOf(entry, 'kind')}
              choices={choicesOf(FURNITURE_KINDS)}
              onChange={(kind) => edit(updateEntry(plan, 'furniture', item.id, { kind }))}
            />
            {rectFields(item, entry)}
          </>
        );
        break;
      case 'openings':
        body = (
          <>
            {nameField}
            <SelectField
              label="Kind"
              value={textOf(entry, 'type')}
              choices={[
                { value: 'door', label: 'Door' },
                { value: 'window', label: 'Window' },
              ]}
              onChange={(type) => edit(updateEntry(plan, 'openings', item.id, { type }))}
            />
            <SelectField
              label="Between"
              value={textOf(entry, 'from')}
              choices={roomChoices}
              onChange={(from) => edit(updateEntry(plan, 'openings', item.id, { from }))}
            />
            <SelectField
              label="And"
              value={textOf(entry, 'to')}
              choices={[{ value: '', label: 'Outside' }, ...roomChoices]}
              onChange={(to) => edit(updateEntry(plan, 'openings', item.id, { to: to || undefined }))}
            />
            <SelectField
              label="Direction"
              value={entry.orientation === 'vertical' ? 'vertical' : 'horizontal'}
              choices={[
                { value: 'horizontal', label: 'Along a north or south wall' },
                { value: 'vertical', label: 'Along an east or west wall' },
              ]}
              onChange={(orientation) => edit(updateEntry(plan, 'openings', item.id, { orientation }))}
            />
            {positionFields(item, entry)}
          </>
        );
        break;
      case 'scenes':
        body = sceneEditor(entry as PlanScene);
        break;
    }
    const title = `${capitalised(LIST_NOUN[item.list])}: ${displayName(entry, capitalised(LIST_NOUN[item.list]))}`;
    return (
      <>
        <div class="inspector-head">
          <h2>{title}</h2>
          <button type="button" class="icon-button" aria-label="Close the details" onClick={() => setSelected(null)}>
            <Icon name="close" size={18} />
          </button>
        </div>
        {item.list === 'lights' && linkedDeviceName(entry, byId) && (
          <p class="muted">{`Shows ${linkedDeviceName(entry, byId)}.`}</p>
        )}
        {body}
        <button
          type="button"
          class="button danger"
          onClick={() => edit(removeEntry(plan, item.list, item.id), null)}
        >
          {`Remove this ${LIST_NOUN[item.list]}`}
        </button>
      </>
    );
  }

  const note = status || (dirty ? 'Unsaved changes.' : '');
  return (
    <div class="rooms-page editor">
      <header class="rooms-head">
        <div class="rooms-title">
          <h1>Floor plan</h1>
          <p class="section-sub">
            <Name text={planName(plan, store.homeName.value, '')} lines={2} />
          </p>
        </div>
        <div class="toolbar" role="toolbar" aria-label="Floor plan">
          <button type="button" class="icon-button" aria-label="Undo" disabled={!history.past.length} onClick={doUndo}>
            <Icon name="undo" size={18} />
          </button>
          <button type="button" class="icon-button" aria-label="Redo" disabled={!history.future.length} onClick={doRedo}>
            <Icon name="redo" size={18} />
          </button>
          <span class="toolbar-gap" />
          {ADD_BUTTONS.map(({ list, label, icon }) => (
            <button type="button" class="button" key={list} data-add={list} onClick={() => add(list)}>
              {icon && <Icon name={icon} size={16} />}
              <span>{label}</span>
            </button>
          ))}
          <span class="toolbar-gap" />
          <button type="button" class="button" data-file="import" disabled={busy} onClick={importPlan}>
            Import…
          </button>
          <button type="button" class="button" data-file="export" disabled={busy} onClick={exportPlan}>
            Export…
          </button>
          <button type="button" class="button" onClick={openRoomView}>
            Room view
          </button>
          <button type="button" class="button primary" data-save disabled={busy} onClick={save}>
            Save
          </button>
        </div>
      </header>
      <div class={refusal || note ? 'rooms-notes shown' : 'rooms-notes'}>
        {refusal && (
          <p class="inline-error" role="alert">
            {refusal}
          </p>
        )}
        <p class="muted" role="status">
          {note}
        </p>
      </div>
      <div class="rooms-body">
        <div
          class="plan-stage"
          onPointerMove={drag ? (event) => onPointerMove(event as PointerEvent) : undefined}
          onPointerUp={drag ? endDrag : undefined}
          onPointerCancel={
            drag
              ? () => {
                  setPreview(null);
                  setDrag(null);
                  setFrozenView(null);
                }
              : undefined
          }
        >
          <PlanDrawing
            plan={shown}
            mode="editor"
            devices={byId}
            label="Floor plan: rooms, lights, climate units, furniture and doors"
            selected={selected}
            view={frozenView ?? bounds(shown, 1.5)}
            svgRef={svgRef}
            onActivate={(item) => setSelected(item)}
            onItemPointerDown={(item, event) => startDrag(item, event, false)}
            onHandlePointerDown={(item, event) => startDrag(item, event, true)}
            onItemKeyDown={onItemKeyDown}
            onBackgroundPointerDown={(event) => {
              if (event.target === event.currentTarget || (event.target as Element).classList.contains('plan-grid'))
                setSelected(null);
            }}
          />
        </div>
        <aside class="inspector" aria-label="Details">
          {inspector()}
        </aside>
      </div>
    </div>
  );
}
