// LG ThinQ: connect with a personal access token ("lg.connect"; where to get
// one opens with "help.open"), or disconnect ("lg.disconnect").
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
  const [token, setToken] = useState('');
  const action = useAction();
  const connect = async (event: Event) => {
    event.preventDefault();
    if ((await action.run(() => call('lg.connect', { token: token.trim() }))) !== undefined) setToken('');
  };
  return (
    <ApplianceCard
      id="lg"
      title="LG ThinQ"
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
          <Field label="Personal access token" hint="Made on LG’s ThinQ developer page">
            {(id, describedBy) => (
              <input
                id={id}
                type="password"
                value={token}
                aria-describedby={describedBy}
                onInput={(e) => setToken((e.target as HTMLInputElement).value)}
                {...TYPED}
              />
            )}
          </Field>
          <div class="toolbar">
            <button type="submit" class="button" disabled={action.busy || !token.trim()}>
              {action.busy ? 'Connecting…' : 'Connect'}
            </button>
            <button type="button" class="button flat" onClick={() => action.run(() => call('help.open', { service: 'lg' }))}>
              Where do I get a token?
            </button>
          </div>
        </form>
      )}
      <Outcome error={action.error} />
    </ApplianceCard>
  );
}
