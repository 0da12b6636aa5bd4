// The appliances and accounts reached through the companions (Fire TV, LG,
// Alexa, Tapo): their cards' states as the refresh reports them. Their forms
// (enrol a Fire TV, add WiZ lights, connect LG, sign in to Alexa, the Tapo
// account) belong in this component, one card each.
import type { Store } from '../../state/store';
import { ConnectionCard } from './card';
import { applianceState, cardOf } from './connections';

const APPLIANCES: [string, string][] = [
  ['firetv', 'Fire TV'],
  ['lg', 'LG ThinQ'],
  ['alexa', 'Amazon Alexa'],
  ['tapo', 'Tapo cameras'],
];

export function Appliances({ store }: { store: Store }) {
  const connections = store.document.value.connections;
  return (
    <section class="connection-group" aria-labelledby="appliances-title">
      <h2 id="appliances-title" class="group-title">
        Appliances
      </h2>
      <div class="card-grid">
        {APPLIANCES.map(([id, title]) => {
          const card = cardOf(connections, id);
          const message = typeof card.message === 'string' ? [card.message] : [];
          return (
            <ConnectionCard
              key={id}
              id={id}
              title={title}
              connected={card.connected === true}
              state={applianceState(id, card)}
              lines={message}
            />
          );
        })}
      </div>
    </section>
  );
}
