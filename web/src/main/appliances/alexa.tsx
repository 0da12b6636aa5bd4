// Amazon Alexa through the voice bridge: its sign-in ("alexa.login", then the
// bridge's sign-in page in the browser, "alexa.openLogin"), its state
// ("alexa.status"), finding devices ("alexa.discover"), the speaker that
// talks ("alexa.speakers", "alexa.speaker") and signing out
// ("alexa.disconnect"). The calls that change the state are under way until
// the state made after the refresh each asked for. A note stays while the
// card reads signed in, or not, as it did when the note was said. Each
// button words its own action while it is under way; the others wait.
import { useState } from 'preact/hooks';

import { call, isObject } from '../../bridge/bridge';
import { nameOr } from '../../bridge/names';
import type { Store } from '../../state/store';
import { asked, cardDoing, type Doing, isDoing } from '../../state/under_way';
import { Choice } from '../../ui/controls';
import { Outcome, useAction, useSaid } from '../action';
import { type CardSaid, cardSaidNow } from '../connections/connections';
import { ApplianceCard, connectionCard, helperOf } from './appliance_card';

interface Speaker {
  id: string;
  name: string;
}

export function speakersOf(answer: unknown): Speaker[] {
  const list = isObject(answer) ? (Array.isArray(answer.devices) ? answer.devices : answer.speakers) : undefined;
  return (Array.isArray(list) ? list : []).filter(isObject).flatMap((item) =>
    typeof item.id === 'string' ? [{ id: item.id, name: nameOr(item.name, item.id) }] : [],
  );
}

const PHASE_TEXT: Record<string, string> = {
  connected: 'Signed in',
  signing_in: 'Signing in…',
  not_connected: 'Not signed in',
};

const ALEXA_ACTIONS = ['alexa.status', 'alexa.discover', 'alexa.disconnect', 'alexa.speakers', 'alexa.speaker'] as const;

export function AlexaForm({ store }: { store: Store }) {
  const card = connectionCard(store.document.value, 'alexa');
  const helper = helperOf(store.document.value, 'alexa');
  const phase = typeof card.phase === 'string' ? card.phase : 'not_connected';
  const connected = card.connected === true;
  const [speakers, setSpeakers] = useState<Speaker[] | null>(null);
  const signedIn = (now: Record<string, unknown>) => now.connected === true;
  const [note, setNote] = useSaid<CardSaid<string>>((said) => cardSaidNow(said, card, signedIn));
  // A note of what was done, said while the card read signed in or not.
  const say = (text: string, state: boolean) =>
    setNote({ text, state, seen: connectionCard(store.document.peek(), 'alexa') });
  const action = useAction();
  // Busy also while the state shows one of the card's actions under way,
  // asked here or elsewhere.
  const doing = cardDoing(store, action, ALEXA_ACTIONS);
  const busy = action.busy || doing !== null;
  // A button's text: `busyText` while its action is under way.
  const words = (name: string, text: string, busyText: string) => (isDoing(doing, name) ? busyText : text);
  // Runs the tracked action `name`, which waits for the refresh it asks.
  const runAsked = (name: (typeof ALEXA_ACTIONS)[number], request: () => Promise<unknown>) =>
    action.run(() => asked(store, name, request()), null, { action: name } satisfies Doing);
  const signIn = async () => {
    setNote(null);
    const done = await action.run(
      async () => {
        await call('alexa.login', {});
        await call('alexa.openLogin', {});
        return true;
      },
      null,
      { action: 'alexa.login' },
    );
    if (done) say('Finish the sign-in in your browser, then check the sign-in here.', false);
  };
  const loadSpeakers = async () => {
    const answer = await action.run(() => call('alexa.speakers', {}), null, { action: 'alexa.speakers' });
    if (answer !== undefined) setSpeakers(speakersOf(answer));
  };
  return (
    <ApplianceCard
      id="alexa"
      title="Amazon Alexa"
      state={PHASE_TEXT[phase] ?? phase}
      connected={connected}
      companion="alexa"
      helper={helper}
    >
      <div class="toolbar">
        {!connected && (
          <button type="button" class="button" disabled={busy} onClick={signIn}>
            {words('alexa.login', 'Sign in to Amazon', 'Opening the sign-in…')}
          </button>
        )}
        <button
          type="button"
          class="button"
          disabled={busy}
          onClick={() => runAsked('alexa.status', () => call('alexa.status', {}))}
        >
          {words('alexa.status', 'Check the sign-in', 'Checking…')}
        </button>
        {connected && (
          <>
            <button
              type="button"
              class="button"
              disabled={busy}
              onClick={async () => {
                if ((await runAsked('alexa.discover', () => call('alexa.discover', {}))) !== undefined)
                  say('Alexa’s devices were looked up again.', true);
              }}
            >
              {words('alexa.discover', 'Find devices', 'Finding devices…')}
            </button>
            <button type="button" class="button" disabled={busy} onClick={loadSpeakers}>
              {words('alexa.speakers', 'Choose a speaker', 'Reading the speakers…')}
            </button>
            <button
              type="button"
              class="button flat"
              disabled={busy}
              onClick={() => runAsked('alexa.disconnect', () => call('alexa.disconnect', {}))}
            >
              {words('alexa.disconnect', 'Sign out', 'Signing out…')}
            </button>
          </>
        )}
      </div>
      {speakers && speakers.length === 0 && <p class="hint">Alexa reported no speakers.</p>}
      {speakers && speakers.length > 0 && (
        <Choice
          label="Speaker for spoken replies"
          value={undefined}
          choices={speakers.map((speaker) => speaker.id)}
          text={(id) => speakers.find((speaker) => speaker.id === id)?.name ?? id}
          onChange={async (id) => {
            if ((await runAsked('alexa.speaker', () => call('alexa.speaker', { id }))) !== undefined)
              say('The speaker was chosen.', true);
          }}
        />
      )}
      <Outcome error={action.error} note={note?.text} />
    </ApplianceCard>
  );
}
