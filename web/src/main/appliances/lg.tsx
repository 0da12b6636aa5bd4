// The LG television, over its own network connection through the camera
// helper: paired by its address ("lg.connect" with "ip" and, when given,
// "name" and "mac"; the television asks its viewer to accept), or forgotten
// ("lg.disconnect"). The helper's sentences are shown as they come: the
// prompt to accept while it waits, and every refusal. The note of a pairing
// or a forgetting stays while the card reads so; a pairing's comes with the
// state that shows the television paired, whichever of it and the answer
// comes first (pairingSaidNow). What is under way is worded by which action
// it is: "Waiting for the television…" and the prompt to accept only while
// the television is asked and has not answered; once it accepted (the
// state's entry of the pairing says the helper replied), that it did while
// the pairing's refresh reads it; "Forgetting…" while it is forgotten.
import type { ComponentChildren } from 'preact';
import { useState } from 'preact/hooks';

import { call } from '../../bridge/bridge';
import { deviceName, devicesShaped, type Store } from '../../state/store';
import { TextField } from '../../ui/controls';
import { Name } from '../../ui/name';
import { FIELDS, Outcome, useAction, useSaid } from '../action';
import {
  applianceState,
  type CardSaid,
  pairedName,
  pairingSaidNow,
  televisionParams,
} from '../connections/connections';
import { ApplianceCard, connectionCard, helperOf, TYPED } from './appliance_card';
import { asked, cardDoing, isDoing, underWayEntry } from '../../state/under_way';

const LG_ACTIONS = ['lg.connect', 'lg.disconnect'];

// What a pairing's note says of the television named `name`.
const pairedText = (name: string | null): ComponentChildren =>
  name === null ? 'Paired with the television.' : <>Paired with <Name text={name} />.</>;

export function LgForm({ store }: { store: Store }) {
  const card = connectionCard(store.document.value, 'lg');
  const helper = helperOf(store.document.value, 'cameras');
  const connected = card.connected === true;
  const television = devicesShaped(store, (shape) => shape.provider === 'lg')[0];
  const [address, setAddress] = useState('');
  const [name, setName] = useState('');
  const [mac, setMac] = useState('');
  const action = useAction();
  // Busy also while the state shows one of the card's actions under way,
  // asked here or elsewhere.
  const doing = cardDoing(store, action, LG_ACTIONS);
  const busy = action.busy || doing !== null;
  // A pairing under way: this view's request on its way, or one the state
  // lists; and whether the television has accepted it (the helper replied;
  // what is left is the refresh that shows it).
  const pairing = isDoing(doing, 'lg.connect');
  const accepted = pairing && underWayEntry(store, 'lg.connect')?.replied === true;
  const [note, setNote] = useSaid<CardSaid<ComponentChildren>>((said) =>
    pairingSaidNow(said, card, pairing, pairedText(television ? deviceName(television) : null)),
  );
  const outcome = televisionParams({ address, name, mac });
  const pair = async (event: Event) => {
    event.preventDefault();
    if (!outcome) return;
    setNote(null);
    if (outcome.problem !== undefined) return action.refuse(outcome.problem);
    const params = outcome.params;
    const answer = await action.run(() => asked(store, 'lg.connect', call('lg.connect', params)), FIELDS, {
      action: 'lg.connect',
    });
    if (answer === undefined) return;
    const listed = store.devices.peek().find((device) => device.provider === 'lg');
    setNote({
      text: pairedText(pairedName(listed ? deviceName(listed) : null, answer)),
      state: true,
      seen: connectionCard(store.document.peek(), 'lg'),
    });
    setAddress('');
    setName('');
    setMac('');
  };
  const forget = async () => {
    setNote(null);
    const forgotten = await action.run(() => asked(store, 'lg.disconnect', call('lg.disconnect', {})), null, {
      action: 'lg.disconnect',
    });
    if (forgotten !== undefined)
      setNote({ text: 'The television was forgotten.', state: false, seen: connectionCard(store.document.peek(), 'lg') });
  };
  return (
    <ApplianceCard
      id="lg"
      title="LG television"
      state={applianceState('lg', card)}
      connected={connected}
      companion="cameras"
      helper={helper}
    >
      {connected && (
        <ul class="plain-list">
          <li>
            <span class="row-text">
              <span class="row-title">{television ? <Name text={deviceName(television)} /> : 'LG television'}</span>
              {television && typeof television.ip === 'string' && <span class="row-sub">{television.ip}</span>}
            </span>
            <span class="toolbar">
              <button type="button" class="button flat" disabled={busy} onClick={forget}>
                {isDoing(doing, 'lg.disconnect') ? 'Forgetting…' : 'Forget'}
              </button>
            </span>
          </li>
        </ul>
      )}
      {(!connected || card.attention === true) && (
        <form class="form" onSubmit={pair}>
          <div class="form-row">
            <TextField
              label="Television address"
              name="address"
              hint="Its IP address, from its network settings"
              value={address}
              onInput={action.editing(setAddress)}
              attributes={TYPED}
            />
            <TextField label="Name (optional)" name="name" value={name} onInput={action.editing(setName)} />
          </div>
          <TextField
            label="MAC address (optional)"
            name="mac"
            hint="Lets Orvello switch it on; the television tells it when paired"
            value={mac}
            onInput={action.editing(setMac)}
            attributes={TYPED}
          />
          <div class="toolbar">
            <button type="submit" class="button" disabled={busy || !outcome}>
              {accepted ? 'Finishing…' : pairing ? 'Waiting for the television…' : 'Pair'}
            </button>
          </div>
        </form>
      )}
      {/* While it pairs, what the television asks until it accepted, then
          that it did, and while it is forgotten, that it is (its Forget
          button goes once the card reads not connected), in the place of
          the outcome. */}
      <Outcome
        error={action.error}
        note={
          pairing && (!connected || card.attention === true)
            ? accepted
              ? 'The television accepted. Finishing the pairing…'
              : 'Accept the prompt on the television to let this computer control it.'
            : isDoing(doing, 'lg.disconnect')
              ? 'Forgetting the television…'
              : note?.text
        }
      />
    </ApplianceCard>
  );
}
