// The Discovery section: choose one to four public live broadcasts from the
// catalogue that ships with the application and open them in the Discovery
// window ("discovery.open"). Without a catalogue the section says so.
import { useEffect, useState } from 'preact/hooks';

import { call } from '../../bridge/bridge';
import type { Store } from '../../state/store';
import { EmptyState } from '../../ui/empty_state';
import { Outcome, useAction } from '../action';
import { type Broadcast, broadcastsOf, MAX_OPEN } from './discovery';

// The catalogue beside the page (the file the native side builds the
// Discovery window from), read once per page.
let catalogue: Promise<Broadcast[] | null> | null = null;
function loadCatalogue(): Promise<Broadcast[] | null> {
  catalogue ??= fetch('PublicCameras.json')
    .then((answer) => (answer.ok ? answer.json() : null))
    .then(broadcastsOf)
    .catch(() => null);
  return catalogue;
}

export function Discovery({ store }: { store: Store }) {
  const [broadcasts, setBroadcasts] = useState<Broadcast[] | null | undefined>(undefined);
  const [chosen, setChosen] = useState<string[]>([]);
  const action = useAction();
  useEffect(() => {
    let current = true;
    loadCatalogue().then((found) => current && setBroadcasts(found));
    return () => {
      current = false;
    };
  }, []);
  const toggle = (id: string) =>
    setChosen(chosen.includes(id) ? chosen.filter((item) => item !== id) : [...chosen, id].slice(-MAX_OPEN));
  return (
    <section class="section discovery" aria-labelledby="section-title">
      <header class="section-head">
        <div>
          <h1 id="section-title">Discovery</h1>
          <p class="section-sub">Public live broadcasts published by their operators.</p>
        </div>
        {broadcasts && broadcasts.length > 0 && (
          <button
            type="button"
            class="button primary"
            disabled={action.busy || chosen.length === 0}
            onClick={() => action.run(() => call('discovery.open', { ids: chosen }))}
          >
            {chosen.length > 1 ? `Open ${chosen.length} broadcasts` : 'Open broadcast'}
          </button>
        )}
      </header>
      {broadcasts === undefined ? (
        <p class="hint" role="status">
          Looking for the broadcast catalogue…
        </p>
      ) : broadcasts === null || broadcasts.length === 0 ? (
        <EmptyState
          icon="discovery"
          title="No broadcast catalogue in this version"
          text="This version of Orvello ships without the catalogue of public broadcasts, so there is nothing to choose from. Your own cameras are in Cameras."
        >
          <button type="button" class="button" onClick={() => store.navigate('cameras')}>
            Go to the cameras
          </button>
        </EmptyState>
      ) : (
        <fieldset class="member-list">
          <legend>Choose up to {MAX_OPEN} broadcasts ({chosen.length} chosen)</legend>
          {broadcasts.map((broadcast) => (
            <div class="member" key={broadcast.id}>
              <input
                id={`broadcast-${broadcast.id}`}
                type="checkbox"
                checked={chosen.includes(broadcast.id)}
                onChange={() => toggle(broadcast.id)}
              />
              <label for={`broadcast-${broadcast.id}`}>{broadcast.name}</label>
              <span class="row-sub">{[broadcast.location, broadcast.operator].filter(Boolean).join(' · ')}</span>
            </div>
          ))}
        </fieldset>
      )}
      <Outcome error={action.error} />
    </section>
  );
}
