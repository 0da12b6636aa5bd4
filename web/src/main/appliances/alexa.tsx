// Amazon Alexa through the voice bridge: its sign-in ("alexa.login", then the
// bridge's sign-in page in the browser, "alexa.openLogin"), its state
// ("alexa.status"), finding devices ("alexa.discover"), the speaker that
// talks ("alexa.speakers", "alexa.speaker") and signing out
// ("alexa.disconnect"). The calls that change the state are under way until
// the state made after the refresh each asked for. A note stays while the
// card reads signed in, or not, as it did when the note was said.
import { useState } from 'preact/hooks';

import { call, isObject } from '../../bridge/bridge';
import type { Store } from '../../state/store';
import { asked, underWay } from '../../state/under_way';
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
    typeof item.id === 'string' ? [{ id: item.id, name: typeof item.name === 'string' && item.name ? item.name : item.id }] : [],
  );
}

const PHASE_TEXT: Record<string, string> = {
  connected: 'Signed in',
  signing_in: 'Signing in…',
  not_connected: 'Not signed in',
};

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
  const busy = action.busy || underWay(store, ['alexa.status', 'alexa.discover', 'alexa.disconnect', 'alexa.speakers', 'alexa.speaker']);
  const signIn = async () => {
    setNote(null);
    const done = await action.run(async () => {
      await call('alexa.login', {});
      await call('alexa.openLogin', {});
      return true;
    });
    if (done) say('Finish the sign-in in your browser, then check the sign-in here.', false);
  };
  const loadSpeakers = async () => {
    const answer = await action.run(() => call('alexa.speakers', {}));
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
            Sign in to Amazon
          </button>
        )}
        <button type="button" class="button" disabled={busy} onClick={() => action.run(() => asked(store, 'alexa.status', call('alexa.status', {})))}>
          Check the sign-in
        </button>
        {connected && (
          <>
            <button
              type="button"
              class="button"
              disabled={busy}
              onClick={async () => {
                if ((await action.run(() => asked(store, 'alexa.discover', call('alexa.discover', {})))) !== undefined)
                  say('Alexa’s devices were looked up again.', true);
              }}
            >
              Find devices
            </button>
            <button type="button" class="button" disabled={busy} onClick={loadSpeakers}>
              Choose a speaker
            </button>
            <button type="button" class="button flat" disabled={busy} onClick={() => action.run(() => asked(store, 'alexa.disconnect', call('alexa.disconnect', {})))}>
              Sign out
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
            if ((await action.run(() => asked(store, 'alexa.speaker', call('alexa.speaker', { id })))) !== undefined)
              say('The speaker was chosen.', true);
          }}
        />
      )}
      <Outcome error={action.error} note={note?.text} />
    </ApplianceCard>
  );
}
