// Fire TV: enrol one by its address on the network ("firetv.add"), connect an
// enrolled one again ("firetv.retry") or remove it ("firetv.remove"). What
// the camera helper answers an enrolment or a retry is shown: the prompt to
// accept on the television ("… then choose Retry."), or why it is not
// connected, for as long as that device is listed in the state the answer
// gave it. A removal is under way until the state no longer lists the
// device. Each button words its own action while it is under way ("Adding…",
// "Connecting…" or "Removing…" on the row it acts on); the others wait.
import { useState } from 'preact/hooks';

import { call, type Params } from '../../bridge/bridge';
import { deviceName, devicesShaped, type Store } from '../../state/store';
import { asked, cardDoing, isDoing } from '../../state/under_way';
import { TextField } from '../../ui/controls';
import { Name } from '../../ui/name';
import { FIELDS, Outcome, useAction, useSaid } from '../action';
import { applianceState, type FireTvSaid, fireTvParams, fireTvSaid, fireTvSaidNow } from '../connections/connections';
import { ApplianceCard, connectionCard, helperOf, TYPED } from './appliance_card';

const FIRE_TV_ID = /^firetv_[a-f0-9]{16}$/;

const FIRE_TV_ACTIONS = ['firetv.add', 'firetv.retry', 'firetv.remove'];

export function FireTvForm({ store }: { store: Store }) {
  const document = store.document.value;
  const card = connectionCard(document, 'firetv');
  const helper = helperOf(document, 'cameras');
  const devices = devicesShaped(store, (shape) => shape.provider === 'firetv' && FIRE_TV_ID.test(shape.id));
  const [ip, setIp] = useState('');
  const [name, setName] = useState('');
  const [note, setNote] = useSaid<FireTvSaid>((said) => fireTvSaidNow(said, devices));
  const action = useAction();
  // Busy also while the state shows one of the card's actions under way,
  // asked here or elsewhere.
  const doing = cardDoing(store, action, FIRE_TV_ACTIONS);
  const busy = action.busy || doing !== null;
  const add = async (event: Event) => {
    event.preventDefault();
    const outcome = fireTvParams({ address: ip, name });
    if (!outcome) return;
    setNote(null);
    if (outcome.problem !== undefined) return action.refuse(outcome.problem);
    const params: Params<'firetv.add'> = outcome.params;
    const answer = await action.run(() => asked(store, 'firetv.add', call('firetv.add', params)), FIELDS, {
      action: 'firetv.add',
    });
    if (answer !== undefined) {
      setNote(fireTvSaid(answer, store.devices.peek()));
      setIp('');
      setName('');
    }
  };
  const retry = async (id: string) => {
    setNote(null);
    const answer = await action.run(() => asked(store, 'firetv.retry', call('firetv.retry', { id })), null, {
      action: 'firetv.retry',
      target: id,
    });
    if (answer !== undefined) setNote(fireTvSaid(answer, store.devices.peek()));
  };
  return (
    <ApplianceCard
      id="firetv"
      title="Fire TV"
      state={applianceState('firetv', card)}
      connected={card.connected === true}
      companion="cameras"
      helper={helper}
    >
      {devices.length > 0 && (
        <ul class="plain-list">
          {devices.map((device) => (
            <li key={device.id}>
              <span class="row-text">
                <span class="row-title">
                  <Name text={deviceName(device)} />
                </span>
                <span class="row-sub">{device.available === true ? 'Connected' : 'Not connected'}</span>
              </span>
              <span class="toolbar">
                <button
                  type="button"
                  class="button"
                  disabled={busy}
                  aria-label={`Retry ${deviceName(device)}`}
                  onClick={() => retry(device.id)}
                >
                  {isDoing(doing, 'firetv.retry', device.id) ? 'Connecting…' : 'Retry'}
                </button>
                <button
                  type="button"
                  class="button flat"
                  disabled={busy}
                  aria-label={`Remove ${deviceName(device)}`}
                  onClick={() =>
                    action.run(
                      () => asked(store, 'firetv.remove', call('firetv.remove', { id: device.id })),
                      null,
                      { action: 'firetv.remove', target: device.id },
                    )
                  }
                >
                  {isDoing(doing, 'firetv.remove', device.id) ? 'Removing…' : 'Remove'}
                </button>
              </span>
            </li>
          ))}
        </ul>
      )}
      <form class="form" onSubmit={add}>
        <div class="form-row">
          <TextField
            label="Fire TV address"
            name="address"
            hint="Its IP address, from Settings › My Fire TV › About › Network"
            value={ip}
            onInput={action.editing(setIp)}
            attributes={TYPED}
          />
          <TextField label="Name (optional)" name="name" value={name} onInput={action.editing(setName)} />
        </div>
        <div class="toolbar">
          <button type="submit" class="button" disabled={busy || !ip.trim()}>
            {isDoing(doing, 'firetv.add') ? 'Adding…' : 'Add Fire TV'}
          </button>
        </div>
      </form>
      <Outcome error={action.error} note={note?.text} />
    </ApplianceCard>
  );
}
