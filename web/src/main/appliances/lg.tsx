// An LG television on the local network: paired by its address ("lg.connect",
// which waits while the television asks its user to accept), or forgotten
// ("lg.disconnect").
import { useState } from 'preact/hooks';

import { call } from '../../bridge/bridge';
import type { Store } from '../../state/store';
import { Field } from '../../ui/controls';
import { Outcome, useAction } from '../action';
import { applianceState } from '../connections/connections';
import { ApplianceCard, connectionCard, helperOf, TYPED } from './appliance_card';

export function LgForm({ store }: { store: Store }) {
  const card = connectionCard(store.document.value, 'lg');
  const helper = helperOf(store.document.value, 'cameras');
  const connected = card.connected === true;
  const [address, setAddress] = useState('');
  const action = useAction();
  const connect = async (event: Event) => {
    event.preventDefault();
    if ((await action.run(() => call('lg.connect', { host: address.trim() }))) !== undefined) setAddress('');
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
      {connected ? (
        <div class="toolbar">
          <button type="button" class="button" disabled={action.busy} onClick={() => action.run(() => call('lg.disconnect', {}))}>
            {action.busy ? 'Disconnecting…' : 'Disconnect'}
          </button>
        </div>
      ) : (
        <form class="form" onSubmit={connect}>
          <Field
            label="Television’s address"
            hint="Its IP address or host name on this network. Accept the prompt that shows on the television."
          >
            {(id, describedBy) => (
              <input
                id={id}
                type="text"
                value={address}
                aria-describedby={describedBy}
                onInput={(e) => setAddress((e.target as HTMLInputElement).value)}
                {...TYPED}
              />
            )}
          </Field>
          <div class="toolbar">
            <button type="submit" class="button" disabled={action.busy || !address.trim()}>
              {action.busy ? 'Waiting for the television…' : 'Pair'}
            </button>
          </div>
        </form>
      )}
      <Outcome error={action.error} />
    </ApplianceCard>
  );
}
