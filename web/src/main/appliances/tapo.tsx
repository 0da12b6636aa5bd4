// Tapo cameras: the Tapo account the camera helper uses for its cameras'
// local access ("tapo.connect", "tapo.disconnect"), each under way until the
// state made after the refresh it asked for. A helper that takes no Tapo
// accounts says why on the card, which then offers no form. Each button
// words its own action while it is under way: an account connecting (whose
// state may read saved before its refresh ends) is not one being removed.
import { useState } from 'preact/hooks';

import { call } from '../../bridge/bridge';
import type { Store } from '../../state/store';
import { asked, cardDoing, isDoing } from '../../state/under_way';
import { Field } from '../../ui/controls';
import { FIELDS, Outcome, useAction } from '../action';
import { applianceState, tapoAccounts } from '../connections/connections';
import { ApplianceCard, connectionCard, helperOf, TYPED } from './appliance_card';

export function TapoForm({ store }: { store: Store }) {
  const card = connectionCard(store.document.value, 'tapo');
  const helper = helperOf(store.document.value, 'cameras');
  const saved = card.configured === true;
  const accounts = tapoAccounts(card);
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const action = useAction();
  // Busy also while the state shows one of the card's actions under way,
  // asked here or elsewhere.
  const doing = cardDoing(store, action, ['tapo.connect', 'tapo.disconnect']);
  const busy = action.busy || doing !== null;
  const connect = async (event: Event) => {
    event.preventDefault();
    const done = await action.run(
      () => asked(store, 'tapo.connect', call('tapo.connect', { username: username.trim(), password })),
      FIELDS,
      { action: 'tapo.connect' },
    );
    if (done !== undefined) {
      setUsername('');
      setPassword('');
    }
  };
  return (
    <ApplianceCard
      id="tapo"
      title="Tapo cameras"
      state={
        !accounts.offered
          ? 'Not available'
          : card.connected !== true && typeof card.message === 'string'
            ? card.message
            : applianceState('tapo', card)
      }
      connected={card.connected === true}
      companion="cameras"
      helper={helper}
    >
      {!accounts.offered ? (
        <>
          <p class="hint" role="status">
            {accounts.sentence}
          </p>
          <p class="hint">A Tapo camera’s own stream can still be added in Cameras by its RTSP address.</p>
        </>
      ) : saved ? (
        <div class="toolbar">
          <button
            type="button"
            class="button"
            disabled={busy}
            onClick={() =>
              action.run(() => asked(store, 'tapo.disconnect', call('tapo.disconnect', {})), null, {
                action: 'tapo.disconnect',
              })
            }
          >
            {isDoing(doing, 'tapo.disconnect')
              ? 'Removing…'
              : isDoing(doing, 'tapo.connect')
                ? 'Connecting…'
                : 'Remove the account'}
          </button>
        </div>
      ) : (
        <form class="form" onSubmit={connect}>
          <div class="form-row">
            <Field label="Tapo account email">
              {(id) => (
                <input
                  id={id}
                  type="email"
                  value={username}
                  onInput={(e) => action.editing(setUsername)((e.target as HTMLInputElement).value)}
                  {...TYPED}
                />
              )}
            </Field>
            <Field label="Password">
              {(id) => (
                <input
                  id={id}
                  type="password"
                  value={password}
                  onInput={(e) => action.editing(setPassword)((e.target as HTMLInputElement).value)}
                  {...TYPED}
                />
              )}
            </Field>
          </div>
          <div class="toolbar">
            <button type="submit" class="button" disabled={busy || !username.trim() || !password}>
              {isDoing(doing, 'tapo.connect') ? 'Connecting…' : 'Connect'}
            </button>
          </div>
        </form>
      )}
      <Outcome error={action.error} />
    </ApplianceCard>
  );
}
