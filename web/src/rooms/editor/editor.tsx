// The floor-plan editor (rooms/index.html in mode "editor"): rooms drawn as
// rectangles on a half-metre grid, dragged with the pointer or moved with the
// arrow keys (Shift and the arrows change a room's size); lights, climate
// units, furniture and doors placed in them and edited beside the drawing;
// floor-plan scenes; undo and redo. Every edit is checked against the plan
// rules before it takes effect: a refused one shows the rule's sentence and
// the plan stays as it was, with the user's typing still in its field.
// The sentence of a refusal and the note of the plan's state ("Saved.",
// "Unsaved changes.") share one line kept under the toolbar, so their coming
// and going moves neither the plan nor its details.
// "Save" stores the plan ("savePlan"); import and export read and write a plan
// file ("importPlan", "exportPlan"); an imported plan that breaks a rule is
// not taken, and its sentence is shown.
//
// The pieces: the toolbar (toolbar.tsx), the details of the selected piece
// (inspectors.tsx), the pointer drags (drag.ts) and the undo history with its
// keys (plan_history.ts).
import { useEffect, useMemo, useRef, useState } from 'preact/hooks';

import { call, request, sentenceOf } from '../../bridge/bridge';
import { PlanDrawing, type Selection } from '../../shared/plan/drawing';
import {
  addDoor,
  addFurniture,
  addLight,
  addRoom,
  addScene,
  addUnit,
  bounds,
  type FloorPlan,
  findRoom,
  GRID,
  type ListKey,
  planName,
  planProblem,
  readPlan,
  removeEntry,
} from '../../shared/plan/plan';
import { savedSentence } from '../../shared/text';
import { scenesOf } from '../../shared/scenes';
import { byName, type Store } from '../../state/store';
import { Name } from '../../ui/name';
import { moved, resized, usePlanDrag } from './drag';
import { type Editing, Inspector } from './inspectors';
import { usePlanHistory } from './plan_history';
import { EditorToolbar } from './toolbar';

// `notice`: the note of a page loaded again after its web process ended,
// shown first in the note of the plan's state.
export function Editor({ store, initial, notice = null }: { store: Store; initial: unknown; notice?: string | null }) {
  // The plan as loaded is the stored one: a room named before the rule of
  // names held keeps its name until it is renamed.
  const [refusal, setRefusal] = useState<string | null>(() => planProblem(readPlan(initial), readPlan(initial)));
  const history = usePlanHistory(
    () => readPlan(initial),
    () => setRefusal(null),
  );
  const plan = history.plan;
  const [saved, setSaved] = useState<FloorPlan | null>(() => plan);
  const [selected, setSelected] = useState<Selection | null>(null);
  const [status, setStatus] = useState(notice ?? '');
  const [busy, setBusy] = useState(false);
  const [doorTo, setDoorTo] = useState('');
  const svgRef = useRef<SVGSVGElement | null>(null);

  // The devices a piece may show (their shapes), by name as every list of
  // devices the pages order; the drawing reads the records of those the
  // plan links, each by id.
  const shapes = store.deviceShapes.value;
  const devices = useMemo(() => shapes.filter((device) => !device.excluded).sort(byName), [shapes]);
  const homeScenes = scenesOf(store.home.value);
  const byId = store.deviceShapesById.value;
  const dirty = saved !== plan;

  // Takes an edit when the plan rules accept it; else shows the sentence.
  function edit(next: FloorPlan, select?: Selection | null): string | null {
    const problem = planProblem(next, saved);
    if (problem) {
      setRefusal(problem);
      return problem;
    }
    setRefusal(null);
    setStatus('');
    history.record(next);
    if (select !== undefined) setSelected(select);
    return null;
  }

  const drag = usePlanDrag({ plan, svgRef, select: setSelected, commit: (next) => edit(next) });
  const shown = drag.preview ?? plan;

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
    const entries = next[list] as { id: string }[];
    edit(next, { list, id: entries[entries.length - 1].id });
  }

  // The selected entry still exists (undo may take it away).
  const entryOf = (item: Selection | null) =>
    item ? (shown[item.list] as { id: string }[]).find((entry) => entry.id === item.id) : undefined;
  const selectionGone = selected !== null && !entryOf(selected);
  useEffect(() => {
    if (selectionGone) setSelected(null);
  }, [selectionGone]);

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
    const problem = planProblem(plan, saved);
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
      const answer = await request('exportPlan', { config: plan });
      const sentence = savedSentence('The floor plan', answer);
      if (sentence) setStatus(sentence);
      setRefusal(null);
    } catch (error) {
      setRefusal(sentenceOf(error));
    } finally {
      setBusy(false);
    }
  }

  const openConnections = () => request('openConnections').catch((error) => setRefusal(sentenceOf(error)));
  const openRoomView = () => call('rooms.view', {}).catch((error) => setRefusal(sentenceOf(error)));

  const editing: Editing = { plan, edit, select: setSelected, devices, byId, homeScenes, add, openConnections };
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
        <EditorToolbar
          canUndo={history.canUndo}
          canRedo={history.canRedo}
          busy={busy}
          onUndo={history.undo}
          onRedo={history.redo}
          onAdd={add}
          onImport={importPlan}
          onExport={exportPlan}
          onRoomView={openRoomView}
          onSave={save}
        />
      </header>
      {/* One line kept under the toolbar, empty or not: the refusal, then the
          note of the plan's state; each cut with an ellipsis, whole in its
          tooltip. */}
      <div class="rooms-notes">
        {refusal && (
          <p class="inline-error line" role="alert" title={refusal}>
            {refusal}
          </p>
        )}
        <p class="muted line" role="status" title={note || undefined}>
          {note}
        </p>
      </div>
      <div class="rooms-body">
        <div class="plan-stage" {...drag.stage}>
          <PlanDrawing
            plan={shown}
            mode="editor"
            devices={store.deviceLookup}
            label="Floor plan: rooms, lights, climate units, furniture and doors"
            selected={selected}
            view={drag.frozenView ?? bounds(shown, 1.5)}
            svgRef={svgRef}
            onActivate={(item) => setSelected(item)}
            onItemPointerDown={(item, event) => drag.start(item, event, false)}
            onHandlePointerDown={(item, event) => drag.start(item, event, true)}
            onItemKeyDown={onItemKeyDown}
            onBackgroundPointerDown={(event) => {
              if (event.target === event.currentTarget || (event.target as Element).classList.contains('plan-grid'))
                setSelected(null);
            }}
          />
        </div>
        <aside class="inspector" aria-label="Details">
          <Inspector
            editing={editing}
            selected={selected}
            entry={entryOf(selected) as Record<string, unknown> | undefined}
            doorTo={doorTo}
            setDoorTo={setDoorTo}
          />
        </aside>
      </div>
    </div>
  );
}
