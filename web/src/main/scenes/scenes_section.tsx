// The scenes section: groups (2 to 23 devices switched on or off together)
// and scenes (the current settings of 1 to 23 devices, captured to be sent
// again). The editors show for every device whether it can be chosen and
// why not, before anything is saved; a run shows each member's result, in
// a place its card keeps for them (a run's results move no card).
// Editing a group, or capturing a scene again, saves a new one in its place.
import { useState } from 'preact/hooks';

import { call } from '../../bridge/bridge';
import { type DeviceLookup, deviceName, type Store } from '../../state/store';
import { Name, nameOr } from '../../ui/name';
import { Field } from '../../ui/controls';
import { Dialog } from '../../ui/dialog';
import { EmptyState } from '../../ui/empty_state';
import { Icon } from '../../ui/icons';
import { Outcome, useAction } from '../action';
import { labelOf } from '../../shared/tiles/controls';
import { checkedName, countOf } from '../../shared/text';
import {
  candidates,
  capturedSettings,
  formProblem,
  GROUP_MEMBERS,
  type GroupRecord,
  groupIneligibility,
  groupsOf,
  memberResults,
  NAME_LIMIT,
  resultSummary,
  RunLines,
  SCENE_MEMBERS,
  type SceneRecord,
  sceneIneligibility,
  scenesOf,
} from './scenes';

type Kind = 'group' | 'scene';

interface Editing {
  kind: Kind;
  // The group or scene this one replaces.
  replaces?: string;
  name: string;
  members: string[];
}

function Editor(props: { editing: Editing; store: Store; onClose: () => void }) {
  const { kind } = props.editing;
  const [name, setName] = useState(props.editing.name);
  const [members, setMembers] = useState<string[]>(props.editing.members);
  const [touched, setTouched] = useState(false);
  const action = useAction();
  const rule = kind === 'group' ? groupIneligibility : sceneIneligibility;
  const limits = kind === 'group' ? GROUP_MEMBERS : SCENE_MEMBERS;
  // Whether each device can be chosen depends on its whole record: the
  // dialog reads them all while it shows.
  const list = candidates(props.store.devices.value, rule);
  const eligible = new Set(list.filter((c) => c.reason === null).map((c) => c.device.id));
  const problem = formProblem(name, `${kind} name`, members, limits, (id) => eligible.has(id));
  const toggle = (id: string) =>
    setMembers(members.includes(id) ? members.filter((member) => member !== id) : [...members, id]);
  const save = async (event: Event) => {
    event.preventDefault();
    setTouched(true);
    if (problem) return;
    const saved = await action.run(async () => {
      await call(kind === 'group' ? 'groups.save' : 'scenes.save', { name: checkedName(name, NAME_LIMIT).name, members });
      if (props.editing.replaces)
        await call(kind === 'group' ? 'groups.remove' : 'scenes.remove', { id: props.editing.replaces });
      return true;
    });
    if (saved) props.onClose();
  };
  const title =
    kind === 'group'
      ? props.editing.replaces
        ? 'Edit the group'
        : 'New group'
      : props.editing.replaces
        ? 'Capture the scene again'
        : 'New scene';
  return (
    <Dialog
      title={title}
      open
      wide
      onClose={props.onClose}
      actions={
        <>
          <button type="button" class="button" onClick={props.onClose}>
            Cancel
          </button>
          <button type="submit" form="scene-editor" class="button primary" disabled={action.busy}>
            {action.busy ? 'Saving…' : kind === 'group' ? 'Save group' : 'Capture scene'}
          </button>
        </>
      }
    >
      <form id="scene-editor" class="form" onSubmit={save} noValidate>
        <Field label="Name" hint={`Up to ${NAME_LIMIT} characters`}>
          {(id, describedBy) => (
            <input
              id={id}
              type="text"
              value={name}
              aria-describedby={describedBy}
              onInput={(event) => setName((event.target as HTMLInputElement).value)}
            />
          )}
        </Field>
        <fieldset class="member-list">
          <legend>
            {kind === 'group'
              ? `Devices that switch together (${members.length} of ${limits.min}–${limits.max} chosen)`
              : `Devices whose settings are captured now (${members.length} of ${limits.min}–${limits.max} chosen)`}
          </legend>
          {list.length === 0 && <p class="hint">The home has no devices yet.</p>}
          {list.map((candidate) => {
            const id = `member-${candidate.device.id}`;
            const settings = kind === 'scene' && !candidate.reason ? capturedSettings(candidate.device) : [];
            return (
              <div class={`member${candidate.reason ? ' ineligible' : ''}`} key={candidate.device.id}>
                <input
                  id={id}
                  type="checkbox"
                  checked={members.includes(candidate.device.id)}
                  disabled={candidate.reason !== null && !members.includes(candidate.device.id)}
                  aria-describedby={candidate.reason || settings.length > 0 ? `${id}-why` : undefined}
                  onChange={() => toggle(candidate.device.id)}
                />
                <label for={id}>
                  <Name text={candidate.name} lines={2} />
                </label>
                {(candidate.reason || settings.length > 0) && (
                  <span class="row-sub" id={`${id}-why`}>
                    {candidate.reason ?? settings.map((s) => s.text).join(' · ')}
                  </span>
                )}
              </div>
            );
          })}
        </fieldset>
        {/* What the form lacks, else the refusal, in one place kept for them. */}
        <Outcome error={(touched && problem) || action.error} />
      </form>
    </Dialog>
  );
}

// The lines a card keeps for a run's results: one a member or step, at most
// RESULT_LINES (the rest scroll within them).
const RESULT_LINES = 3;

// The place of a run's results, kept in the card from its first view: a
// line for the summary (or, while a request is on its way, "Sending…", or
// the sentence of a refusal) and the card's lines of results, each line
// cut with an ellipsis and whole in its tooltip, so results that come,
// settle or go, and a refusal, change neither the card's height nor where
// the cards after it stand.
function Results(props: {
  results: RunLines | null;
  title: string;
  byId: DeviceLookup;
  // The snapshot's "sentCommands": how each command settled.
  sent: unknown;
  // How many members or steps a run has.
  members: number;
  busy: boolean;
  error: string | null;
}) {
  const lines = Math.max(1, Math.min(props.members, RESULT_LINES));
  const results = props.results ? props.results.shown(props.byId, props.sent) : null;
  const summary = results ? resultSummary(results) : '';
  const title = props.title;
  return (
    <div class="run-place" style={{ '--result-lines': String(lines) }}>
      {props.error ? (
        <p class="inline-error line" role="alert" title={props.error}>
          {props.error}
        </p>
      ) : (
        props.busy && (
          <p class="hint line" role="status">
            Sending…
          </p>
        )
      )}
      {results && (
        <div class="run-results" role="status" aria-label={`Results of ${title}`}>
          {!props.error && !props.busy && (
            <p class="run-summary line" title={summary}>
              {summary}
            </p>
          )}
          {/* Beyond its lines, the list scrolls, and then takes focus. */}
          <ul
            class="plain-list run-lines"
            tabIndex={results.length > lines ? 0 : undefined}
            aria-label={results.length > lines ? `Each result of ${title}` : undefined}
          >
            {results.map((result, index) => (
              <li key={index} class={`result ${result.outcome}`} data-outcome={result.outcome}>
                <span class="row-title">
                  <Name text={result.name} lines={1} />
                </span>
                <span class="row-sub line" title={result.text}>
                  {result.text}
                </span>
              </li>
            ))}
          </ul>
        </div>
      )}
    </div>
  );
}

// A group's or a scene's card: its runs, editing and removal, and each
// member's result after a run.
function RunCard(props: {
  kind: Kind;
  id: string;
  name: string;
  detail: string;
  runs: { label: string; icon?: string; power?: boolean }[];
  // The device ids (and the steps' settings) in the order a run sends them,
  // and what each is asked (for a group, the run's power).
  ids: string[];
  details?: string[];
  asked?: (power: boolean | undefined) => ({ action: string; value: unknown } | undefined)[];
  byId: DeviceLookup;
  sent: unknown;
  editLabel: string;
  onEdit: () => void;
}) {
  const action = useAction();
  // The last run's lines, kept as the card showed them.
  const [results, setResults] = useState<RunLines | null>(null);
  const byId = props.byId;
  const run = async (power: boolean | undefined) => {
    setResults(null);
    const answer = await action.run(() =>
      power === undefined ? call('scenes.run', { id: props.id }) : call('groups.run', { id: props.id, power }),
    );
    if (answer === undefined) return;
    setResults(new RunLines(memberResults(answer, props.ids, byId, props.details, props.asked?.(power))));
  };
  const titleId = `${props.kind}-${props.id}`;
  return (
    <article class="card" data-group={props.kind === 'group' ? props.id : undefined} data-scene={props.kind === 'scene' ? props.id : undefined} aria-labelledby={titleId}>
      <header class="card-head">
        <Icon name={props.kind === 'group' ? 'switch' : 'scenes'} />
        <div class="row-text">
          <h3 id={titleId}>
            <Name text={props.name} lines={2} />
          </h3>
          <span class="row-sub">{props.detail}</span>
        </div>
      </header>
      <div class="toolbar">
        {props.runs.map((item) => (
          <button type="button" class="button" key={item.label} disabled={action.busy} onClick={() => run(item.power)}>
            {item.icon && <Icon name={item.icon} size={16} />}
            {item.label}
          </button>
        ))}
        <button type="button" class="button flat" onClick={props.onEdit}>
          {props.editLabel}
        </button>
        <button
          type="button"
          class="button flat"
          disabled={action.busy}
          aria-label={`Remove ${props.name}`}
          onClick={() => action.run(() => call(props.kind === 'group' ? 'groups.remove' : 'scenes.remove', { id: props.id }))}
        >
          Remove
        </button>
      </div>
      <Results
        results={results}
        title={props.name}
        byId={byId}
        sent={props.sent}
        members={props.ids.length}
        busy={action.busy}
        error={action.error}
      />
    </article>
  );
}

function GroupCard(props: { group: GroupRecord; byId: DeviceLookup; sent: unknown; onEdit: () => void }) {
  const { group, byId } = props;
  const names = group.members.map((id) => {
    const device = byId.get(id);
    return device ? deviceName(device) : 'A removed device';
  });
  return (
    <RunCard
      kind="group"
      id={group.id}
      name={nameOr(group.name, 'Unnamed group')}
      detail={names.join(', ')}
      runs={[
        { label: 'On', icon: 'power', power: true },
        { label: 'Off', power: false },
      ]}
      ids={group.members}
      asked={(power) => group.members.map(() => ({ action: 'power', value: power }))}
      byId={byId}
      sent={props.sent}
      editLabel="Edit"
      onEdit={props.onEdit}
    />
  );
}

function SceneCard(props: {
  scene: SceneRecord;
  byId: DeviceLookup;
  sent: unknown;
  onCapture: () => void;
}) {
  const { scene } = props;
  const ids = scene.steps.map((step) => String(step.deviceId));
  const devices = new Set(ids).size;
  return (
    <RunCard
      kind="scene"
      id={scene.id}
      name={nameOr(scene.name, 'Unnamed scene')}
      detail={`${countOf(scene.steps.length, 'setting', 'settings')} · ${countOf(devices, 'device', 'devices')}`}
      runs={[{ label: 'Run', icon: 'play' }]}
      ids={ids}
      asked={() => scene.steps.map((step) => ({ action: String(step.action), value: step.value }))}
      details={scene.steps.map((step) => labelOf(String(step.action)))}
      byId={props.byId}
      sent={props.sent}
      editLabel="Capture again"
      onEdit={props.onCapture}
    />
  );
}

export function Scenes({ store }: { store: Store }) {
  const [editing, setEditing] = useState<Editing | null>(null);
  const home = store.home.value;
  const groups = groupsOf(home);
  const scenes = scenesOf(home);
  // Each card reads the records of its own devices: a push that changes a
  // device draws again only the cards that show it.
  const byId = store.deviceLookup;
  const sent = store.document.value.sentCommands;
  return (
    <section class="section scenes" aria-labelledby="section-title">
      <header class="section-head">
        <div>
          <h1 id="section-title">Scenes</h1>
          <p class="section-sub">Groups switch devices together; scenes bring back settings you captured.</p>
        </div>
        <div class="toolbar">
          <button type="button" class="button" onClick={() => setEditing({ kind: 'group', name: '', members: [] })}>
            <Icon name="add" size={16} />
            New group
          </button>
          <button
            type="button"
            class="button primary"
            onClick={() => setEditing({ kind: 'scene', name: '', members: [] })}
          >
            <Icon name="add" size={16} />
            New scene
          </button>
        </div>
      </header>
      <section class="panel" aria-labelledby="groups-title">
        <h2 id="groups-title" class="panel-title">
          Groups
        </h2>
        {groups.length === 0 ? (
          <p class="hint">No groups yet. A group switches 2 to 23 lights, switches, climate or media devices together.</p>
        ) : (
          <div class="card-grid">
            {groups.map((group) => (
              <GroupCard
                key={group.id}
                group={group}
                byId={byId}
                sent={sent}
                onEdit={() =>
                  setEditing({ kind: 'group', replaces: group.id, name: nameOr(group.name, ''), members: group.members })
                }
              />
            ))}
          </div>
        )}
      </section>
      <section class="panel" aria-labelledby="scenes-title">
        <h2 id="scenes-title" class="panel-title">
          Scenes
        </h2>
        {scenes.length === 0 ? (
          <p class="hint">No scenes yet. A scene keeps the current settings of the devices you choose.</p>
        ) : (
          <div class="card-grid">
            {scenes.map((scene) => (
              <SceneCard
                key={scene.id}
                scene={scene}
                byId={byId}
                sent={sent}
                onCapture={() =>
                  setEditing({
                    kind: 'scene',
                    replaces: scene.id,
                    name: nameOr(scene.name, ''),
                    members: [...new Set(scene.steps.map((step) => String(step.deviceId)))],
                  })
                }
              />
            ))}
          </div>
        )}
      </section>
      {store.deviceShapes.value.length === 0 && groups.length === 0 && scenes.length === 0 && (
        <EmptyState icon="scenes" title="No devices yet" text="Connect a service in Connections; its devices can then form groups and scenes." />
      )}
      {editing && <Editor editing={editing} store={store} onClose={() => setEditing(null)} />}
    </section>
  );
}
