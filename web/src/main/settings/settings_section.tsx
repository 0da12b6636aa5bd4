// The Settings section: the home's name, the look and the camera and
// recording preferences (each saved with "preferences.save" as soon as it is
// chosen), the settings backup file, the cloud account with its backup, and
// the version.
import type { ComponentChildren } from 'preact';
import { useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import type { CloudCard } from '../../bridge/methods';
import { checkedName, savedSentence } from '../../shared/text';
import type { Store } from '../../state/store';
import { ErrorLine, Field, Switch, TextField } from '../../ui/controls';
import { Dialog } from '../../ui/dialog';
import { showToast } from '../../ui/toast';
import { ActionButton, running } from '../connections/card';
import { cardOf } from '../connections/connections';
import {
  APPEARANCE,
  CAMERAS,
  cloudSummary,
  currentValue,
  homeNameProblem,
  optionValue,
  type PreferenceChoice,
  uploadToCloud,
} from './settings';

function Group(props: { id: string; title: string; children: ComponentChildren }) {
  return (
    <section class="settings-group" aria-labelledby={`${props.id}-title`}>
      <h2 id={`${props.id}-title`} class="group-title">
        {props.title}
      </h2>
      <div class="settings-card">{props.children}</div>
    </section>
  );
}

function HomeName({ store }: { store: Store }) {
  const saved = store.homeName.value;
  // A typed name holds until the stored name changes (this rename, a
  // restore, another window): then the field shows the stored name again, in
  // the same render. Each change of the stored name counts, so a name that
  // comes back to an earlier one also drops what was typed.
  const stored = useRef({ name: saved, changes: 0 });
  if (stored.current.name !== saved) stored.current = { name: saved, changes: stored.current.changes + 1 };
  const [draft, setDraft] = useState<{ text: string; changes: number } | null>(null);
  const name = draft !== null && draft.changes === stored.current.changes ? draft.text : saved;
  const setName = (text: string) => setDraft({ text, changes: stored.current.changes });
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  async function rename(event: Event) {
    event.preventDefault();
    const rule = homeNameProblem(name);
    if (rule) {
      setProblem(rule);
      return;
    }
    if (await running(setBusy, setProblem, () => call('home.rename', { name: checkedName(name).name }), sentenceOf)) {
      showToast('The home is renamed.');
    }
  }
  return (
    <form class="inline-form" onSubmit={rename} aria-label="Home name">
      <TextField label="Home name" name="homeName" error={problem} value={name} onInput={setName} />
      <ActionButton type="submit" text="Rename" busyText="Saving…" busy={busy} disabled={name === saved} />
    </form>
  );
}

// A preference's select. Each choice is saved at once; while saves are on
// their way the select keeps the user's latest choice (an earlier answer
// would otherwise move it back under the keyboard), then shows the stored
// value again.
function PreferenceSelect(props: { store: Store; choice: PreferenceChoice; onError: (s: string | null) => void }) {
  const { choice } = props;
  const [draft, setDraft] = useState<number | null>(null);
  const pending = useRef(0);
  const value = currentValue(props.store.preferences.value, choice);
  const index = draft ?? choice.options.findIndex((o) => o.value === value);
  async function choose(at: number) {
    const next = optionValue(choice, at);
    if (next === undefined) return;
    setDraft(at);
    props.onError(null);
    pending.current++;
    try {
      await call('preferences.save', { [choice.key]: next });
    } catch (error) {
      props.onError(sentenceOf(error));
    } finally {
      if (--pending.current === 0) setDraft(null);
    }
  }
  return (
    <Field label={choice.label}>
      {(id) => (
        <select
          id={id}
          name={choice.key}
          value={String(index)}
          aria-busy={draft !== null ? 'true' : undefined}
          onChange={(event) => void choose(Number((event.target as HTMLSelectElement).value))}
        >
          {choice.options.map((option, at) => (
            <option value={String(at)} key={String(option.value)}>
              {option.text}
            </option>
          ))}
        </select>
      )}
    </Field>
  );
}

function Preferences(props: { store: Store; choices: PreferenceChoice[]; ambient?: boolean }) {
  const { store } = props;
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  return (
    <>
      <div class="preference-grid">
        {props.choices.map((choice) => (
          <PreferenceSelect key={choice.key} store={store} choice={choice} onError={setError} />
        ))}
      </div>
      {props.ambient && (
        <div class="switch-row">
          <div class="row-text">
            <span class="row-title">Ambient motion</span>
            <span class="row-sub">Gentle movement in the quick panel and glass surfaces.</span>
          </div>
          <Switch
            label="Ambient motion"
            checked={store.preferences.value.ambientMotion === true}
            pending={busy}
            onChange={(on) =>
              running(setBusy, setError, () => call('preferences.save', { ambientMotion: on }), sentenceOf)
            }
          />
        </div>
      )}
      <ErrorLine sentence={error} />
    </>
  );
}

function Backup() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const exportFile = () =>
    running(
      setBusy,
      setError,
      async () => {
        const answer = await call('backup.export', {});
        const sentence = savedSentence('The settings backup', answer);
        if (sentence) showToast(sentence);
      },
      sentenceOf,
    );
  const importFile = () =>
    running(
      setBusy,
      setError,
      async () => {
        const answer = await call('backup.import', {});
        if (answer.cancelled !== true) showToast('The settings are restored from the backup.');
      },
      sentenceOf,
    );
  return (
    <>
      <p class="quiet">
        A file with the home's name, device settings, groups, scenes, preferences and floor plan. It holds no passwords.
      </p>
      <div class="card-actions">
        <ActionButton text="Save a backup…" busy={busy} onClick={exportFile} />
        <ActionButton text="Restore from a backup…" busy={busy} onClick={importFile} />
      </div>
      <ErrorLine sentence={error} />
    </>
  );
}

// A yes-or-no question in a dialog; `ask` resolves with the answer.
function useQuestion() {
  const [question, setQuestion] = useState<{ resolve: (yes: boolean) => void } | null>(null);
  const ask = () =>
    new Promise<boolean>((resolve) =>
      setQuestion({
        resolve: (yes) => {
          setQuestion(null);
          resolve(yes);
        },
      }),
    );
  return { question, ask };
}

// The dialog of a pending yes-or-no question.
function Question(props: {
  title: string;
  text: string;
  yes: string;
  pending: { resolve: (yes: boolean) => void } | null;
}) {
  const answer = (yes: boolean) => props.pending?.resolve(yes);
  return (
    <Dialog
      title={props.title}
      open={props.pending !== null}
      onClose={() => answer(false)}
      actions={
        <>
          <button type="button" class="button" onClick={() => answer(false)}>
            Cancel
          </button>
          <button type="button" class="button primary" onClick={() => answer(true)}>
            {props.yes}
          </button>
        </>
      }
    >
      <p>{props.text}</p>
    </Dialog>
  );
}

function Cloud({ store }: { store: Store }) {
  const card = cardOf(store.document.value.connections, 'cloud') as CloudCard;
  const cloud = cloudSummary(card);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const replace = useQuestion();
  const restore = useQuestion();
  const act = (action: () => Promise<unknown>) => running(setBusy, setError, action, sentenceOf);

  const upload = () =>
    act(async () => {
      const done = await uploadToCloud((replacing) => call('cloud.upload', replacing ? { replace: true } : {}), replace.ask);
      if (done) showToast('The home is backed up to the cloud account.');
    });
  const download = () =>
    act(async () => {
      if (!(await restore.ask())) return;
      await call('cloud.download', {});
      showToast('The home is restored from the cloud account.');
    });

  return (
    <>
      <div class="cloud-state" data-cloud={cloud.state}>
        <span class="row-title">{cloud.title}</span>
        {cloud.lines.map((line) => (
          <span class="row-sub" key={line}>
            {line}
          </span>
        ))}
      </div>
      <div class="card-actions">
        {cloud.state === 'connected' ? (
          <>
            <ActionButton text="Back up to the cloud" busy={busy} onClick={upload} />
            <ActionButton text="Restore from the cloud" busy={busy} onClick={download} />
            <ActionButton text="Disconnect" busy={busy} label="Disconnect the cloud account" onClick={() => act(() => call('cloud.disconnect', {}))} />
          </>
        ) : (
          <ActionButton
            primary
            text={cloud.state === 'linking' ? 'Start the sign-in again' : 'Connect…'}
            busy={busy}
            label="Connect the cloud account"
            onClick={() => act(() => call('cloud.connect', {}))}
          />
        )}
        <button type="button" class="button flat" onClick={() => call('website.open', {}).catch((e) => setError(sentenceOf(e)))}>
          Open the account website
        </button>
      </div>
      <ErrorLine sentence={error} />
      <Question
        title="Replace the cloud backup?"
        yes="Replace cloud backup"
        pending={replace.question}
        text="The cloud account already holds a home. Replacing it uploads this computer's arrangement instead."
      />
      <Question
        title="Restore from the cloud?"
        yes="Restore"
        pending={restore.question}
        text="The home's name, device settings, groups, scenes, preferences and floor plan are replaced by the cloud backup."
      />
    </>
  );
}

export function Settings({ store }: { store: Store }) {
  const version = typeof store.document.value.version === 'string' ? store.document.value.version : '';
  return (
    <section class="section settings" aria-labelledby="section-title">
      <header class="section-head">
        <h1 id="section-title">Settings</h1>
      </header>
      <Group id="settings-home" title="Home">
        <HomeName store={store} />
      </Group>
      <Group id="settings-look" title="Look">
        <Preferences store={store} choices={APPEARANCE} ambient />
      </Group>
      <Group id="settings-cameras" title="Cameras and recordings">
        <Preferences store={store} choices={CAMERAS} />
      </Group>
      <Group id="settings-backup" title="Settings backup">
        <Backup />
      </Group>
      <Group id="settings-cloud" title="Cloud account">
        <Cloud store={store} />
      </Group>
      <Group id="settings-about" title="About">
        <p>
          Orvello <span data-version>{version}</span>
        </p>
      </Group>
    </section>
  );
}
