// The Connections section: Home Assistant (found on the network or typed,
// with a long-lived token), the Hue bridge (found or typed, paired by its
// link button), the Smart Life account (User Code, QR code, polled until
// linked), the Apple Home catalogue, the appliances, and the companions'
// status. Each card shows its state from the snapshot; every refusal shows
// the native sentence next to the form that was used. A button whose action
// waits for what a refresh shows ("refresh", a connection, a disconnection,
// a sign-out) is busy while the state shows that action under way
// (state/under_way.ts), so leaving the section and coming back, another
// window or a page loaded again show it busy too. Each card words what is
// under way by which action it is: its state reads "Connecting…" or
// "Pairing…" while it connects, "Disconnecting…" or "Signing out…" while it
// is disconnected, and only the button of that action says it works.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import type { FoundService } from '../../bridge/methods';
import { collator, type Store } from '../../state/store';
import { asked, underWay } from '../../state/under_way';
import { ErrorLine, TextField } from '../../ui/controls';
import { Name, nameOr, plainName } from '../../ui/name';
import { showToast } from '../../ui/toast';
import { FIELDS, useRefusal } from '../action';
import { ApplianceForms } from '../appliances/appliances';
import { ActionButton, ConnectionCard, running } from './card';
import { EnableOffers } from '../devices/enable_offer';
import { addressOf, addressPortProblem, cardOf, companionLines, type SignInState, SmartLifeSignIn, summary } from './connections';

// Addresses and codes are typed as they are: no completion or spelling help.
const TYPED_ADDRESS = { autoComplete: 'off', spellcheck: false, autoCapitalize: 'off' };

// The disconnect button of a card (after the card's other buttons, given as
// children) and its refusal.
function Disconnect(props: { store: Store; service: string; name: string; children?: ComponentChildren }) {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  return (
    <>
      <div class="card-actions">
        {props.children}
        <ActionButton
          text="Disconnect"
          busyText="Disconnecting…"
          busy={busy || underWay(props.store, 'service.disconnect', props.service)}
          label={`Disconnect ${props.name}`}
          onClick={() =>
            running(
              setBusy,
              setError,
              () => asked(props.store, 'service.disconnect', call('service.disconnect', { service: props.service })),
              sentenceOf,
            )
          }
        />
      </div>
      <ErrorLine sentence={error} />
    </>
  );
}

function FoundList(props: {
  found: FoundService[] | null;
  empty: string;
  describe: (item: FoundService) => [string, string];
  action: string;
  // While the action chosen is under way.
  disabled?: boolean;
  onChoose: (item: FoundService) => void;
}) {
  if (props.found === null) return null;
  if (props.found.length === 0) return <p class="quiet">{props.empty}</p>;
  // By name, as the pages order every list of names.
  const rows = props.found
    .map((item) => ({ item, said: props.describe(item) }))
    .sort((a, b) => collator.compare(a.said[0], b.said[0]) || collator.compare(a.said[1], b.said[1]));
  return (
    <ul class="plain-list found-list">
      {rows.map(({ item, said: [title, detail] }, index) => {
        return (
          <li key={`${index}:${title}`}>
            <div class="row-text">
              <span class="row-title">
                <Name text={title} lines={2} />
              </span>
              <span class="row-sub">
                <Name text={detail} lines={2} />
              </span>
            </div>
            <button
              type="button"
              class="button"
              aria-label={`${props.action} ${plainName(title)}`}
              disabled={props.disabled}
              onClick={() => props.onChoose(item)}
            >
              {props.action}
            </button>
          </li>
        );
      })}
    </ul>
  );
}

function HomeAssistant({ store }: { store: Store }) {
  const card = cardOf(store.document.value.connections, 'homeassistant');
  const { connected, state, lines } = summary('homeassistant', card);
  const [changing, setChanging] = useState(false);
  const [address, setAddress] = useState('');
  const [addressProblem, setAddressProblem] = useState<string | null>(null);
  const [token, setToken] = useState('');
  const [found, setFound] = useState<FoundService[] | null>(null);
  const [finding, setFinding] = useState(false);
  const [pressed, setPressed] = useState(false);
  // Its connection under way, asked here or elsewhere.
  const busy = pressed || underWay(store, 'homeassistant.connect');
  const disconnecting = underWay(store, 'service.disconnect', 'homeassistant');
  // A refusal of the address and token sent goes once either is edited.
  const refusal = useRefusal();

  async function find() {
    await running(setFinding, refusal.report(), async () => {
      const answer = await call('services.discover', { service: 'homeassistant' });
      setFound(Array.isArray(answer.found) ? answer.found : []);
    }, sentenceOf);
  }
  async function connect(event: Event) {
    event.preventDefault();
    const problem = addressPortProblem(address);
    setAddressProblem(problem);
    if (problem) return;
    const done = await running(
      setPressed,
      refusal.report(FIELDS),
      () => asked(store, 'homeassistant.connect', call('homeassistant.connect', { url: addressOf(address), token })),
      sentenceOf,
    );
    if (done) {
      setToken('');
      setChanging(false);
    }
  }

  return (
    <ConnectionCard
      id="homeassistant"
      title="Home Assistant"
      connected={connected}
      state={busy ? 'Connecting…' : disconnecting ? 'Disconnecting…' : state}
      lines={lines}
    >
      <EnableOffers store={store} only={['homeassistant']} />
      {connected && !changing && !busy ? (
        <Disconnect store={store} service="homeassistant" name="Home Assistant">
          <button type="button" class="button" disabled={disconnecting} onClick={() => setChanging(true)}>
            Connect another server
          </button>
        </Disconnect>
      ) : (
        <form class="card-form" onSubmit={connect} aria-label="Connect Home Assistant">
          <div class="card-actions">
            <ActionButton text="Find servers" busyText="Looking…" busy={finding} onClick={find} />
          </div>
          <FoundList
            found={found}
            empty="No Home Assistant server answered on this network. Type its address instead."
            describe={(item) => [
              nameOr(item.name, 'Home Assistant'),
              [item.url, item.version].filter((v) => typeof v === 'string' && v).join(' · '),
            ]}
            action="Use"
            disabled={busy}
            onChoose={(item) => {
              setAddress(typeof item.url === 'string' ? item.url : '');
              setAddressProblem(null);
              refusal.edited();
            }}
          />
          <TextField
            label="Address"
            name="url"
            hint="For example http://homeassistant.local:8123"
            error={addressProblem}
            value={address}
            attributes={{ ...TYPED_ADDRESS, disabled: busy }}
            onInput={(typed) => {
              setAddress(typed);
              setAddressProblem(null);
              refusal.edited();
            }}
          />
          <TextField
            label="Long-lived access token"
            name="token"
            type="password"
            hint="Create one in your Home Assistant profile, under Security."
            value={token}
            attributes={{ autoComplete: 'off', disabled: busy }}
            onInput={(typed) => {
              setToken(typed);
              refusal.edited();
            }}
          />
          <div class="card-actions">
            <ActionButton type="submit" primary text="Connect" busyText="Connecting…" busy={busy} />
            <button
              type="button"
              class="button flat"
              onClick={() => {
                const report = refusal.report();
                call('help.open', { service: 'homeassistant' }).catch((e) => report(sentenceOf(e)));
              }}
            >
              How to create a token
            </button>
            {connected && (
              <button type="button" class="button flat" onClick={() => setChanging(false)}>
                Cancel
              </button>
            )}
          </div>
          <ErrorLine sentence={refusal.sentence} />
        </form>
      )}
    </ConnectionCard>
  );
}

function Hue({ store }: { store: Store }) {
  const card = cardOf(store.document.value.connections, 'hue');
  const { connected, state, lines } = summary('hue', card);
  const [address, setAddress] = useState('');
  const [addressProblem, setAddressProblem] = useState<string | null>(null);
  const [found, setFound] = useState<FoundService[] | null>(null);
  const [finding, setFinding] = useState(false);
  const [pressed, setPressed] = useState(false);
  // Its pairing under way, asked here or elsewhere.
  const busy = pressed || underWay(store, 'hue.pair');
  const disconnecting = underWay(store, 'service.disconnect', 'hue');
  // A refusal of the typed address goes once it is edited; one of a bridge
  // chosen from the list stays until the next request.
  const refusal = useRefusal();

  async function find() {
    await running(setFinding, refusal.report(), async () => {
      const answer = await call('services.discover', { service: 'hue' });
      setFound(Array.isArray(answer.found) ? answer.found : []);
    }, sentenceOf);
  }
  async function pair(host: string, bridge?: FoundService) {
    const params: { host: string; bridgeId?: string; name?: string } = { host: host.trim() };
    if (typeof bridge?.bridgeId === 'string') params.bridgeId = bridge.bridgeId;
    if (typeof bridge?.name === 'string') params.name = bridge.name;
    await running(
      setPressed,
      refusal.report(bridge ? null : FIELDS),
      () => asked(store, 'hue.pair', call('hue.pair', params)),
      sentenceOf,
    );
  }

  return (
    <ConnectionCard
      id="hue"
      title="Philips Hue"
      connected={connected}
      state={busy ? 'Pairing…' : disconnecting ? 'Disconnecting…' : state}
      lines={lines}
    >
      <EnableOffers store={store} only={['hue']} />
      {connected ? (
        <Disconnect store={store} service="hue" name="the Hue Bridge" />
      ) : (
        <form
          class="card-form"
          aria-label="Pair a Hue Bridge"
          onSubmit={(event) => {
            event.preventDefault();
            const problem = addressPortProblem(address);
            setAddressProblem(problem);
            if (!problem) void pair(address);
          }}
        >
          <p class="prompt">Press the round link button on top of the Hue Bridge, then choose Pair within 30 seconds.</p>
          <div class="card-actions">
            <ActionButton text="Find bridges" busyText="Looking…" busy={finding} onClick={find} />
          </div>
          <FoundList
            found={found}
            empty="No Hue Bridge answered on this network. Type its address instead."
            describe={(item) => [
              nameOr(item.name, 'Hue Bridge'),
              typeof item.host === 'string' ? item.host : '',
            ]}
            action="Pair"
            disabled={busy}
            onChoose={(item) => void pair(typeof item.host === 'string' ? item.host : '', item)}
          />
          <TextField
            label="Bridge address"
            name="host"
            hint="The bridge's IP address or host name"
            error={addressProblem}
            value={address}
            attributes={{ ...TYPED_ADDRESS, disabled: busy }}
            onInput={(typed) => {
              setAddress(typed);
              setAddressProblem(null);
              refusal.edited();
            }}
          />
          <div class="card-actions">
            <ActionButton type="submit" primary text="Pair" busyText="Pairing…" busy={busy} />
          </div>
          <ErrorLine sentence={refusal.sentence} />
        </form>
      )}
    </ConnectionCard>
  );
}

function SmartLife({ store }: { store: Store }) {
  const card = cardOf(store.document.value.connections, 'smartlife');
  const { connected, state, lines } = summary('smartlife', card);
  const [userCode, setUserCode] = useState('');
  const [signIn, setSignIn] = useState<SignInState>({ step: 'idle' });
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const flow = useRef<SmartLifeSignIn | null>(null);
  if (!flow.current) {
    flow.current = new SmartLifeSignIn(
      {
        begin: (code) => call('smartlife.begin', { userCode: code }),
        // A linked account is shown linked once the state shows the
        // refresh that reads it.
        poll: (token, code) => asked(store, 'smartlife.poll', call('smartlife.poll', { token, userCode: code })),
        later: (run, ms) => {
          const timer = setTimeout(run, ms);
          return () => clearTimeout(timer);
        },
        sentenceOf,
      },
      setSignIn,
    );
  }
  // Leaving the section stops the polling.
  useEffect(() => () => flow.current?.cancel(), []);

  const waiting = signIn.step === 'waiting' ? signIn : null;
  const signingOut = busy || underWay(store, 'smartlife.signOut');
  return (
    <ConnectionCard
      id="smartlife"
      title="Smart Life"
      connected={connected}
      state={signingOut ? 'Signing out…' : state}
      lines={lines}
    >
      <EnableOffers store={store} only={['smartlife']} />
      {connected && !waiting ? (
        <>
          {signIn.step === 'connected' && (
            <p class="quiet" role="status">
              Smart Life is linked.
            </p>
          )}
          <div class="card-actions">
            <ActionButton
              text="Sign out"
              busyText="Signing out…"
              busy={signingOut}
              label="Sign out of Smart Life"
              onClick={() =>
                running(
                  setBusy,
                  setError,
                  () => asked(store, 'smartlife.signOut', call('smartlife.signOut', {})),
                  sentenceOf,
                )
              }
            />
          </div>
          <ErrorLine sentence={error} />
        </>
      ) : waiting ? (
        <div class="card-form">
          {waiting.qr ? (
            <img class="qr" src={waiting.qr} width={220} height={220} alt="QR code to scan with the Smart Life app" />
          ) : (
            <p class="quiet">The QR code could not be drawn.</p>
          )}
          <p class="prompt" role="status">
            In the Smart Life app, scan this code. Orvello checks every few seconds until the account is linked.
          </p>
          <div class="card-actions">
            <button type="button" class="button" onClick={() => flow.current?.cancel()}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <form
          class="card-form"
          aria-label="Link Smart Life"
          onSubmit={(event) => {
            event.preventDefault();
            void flow.current?.begin(userCode);
          }}
        >
          <TextField
            label="User Code"
            name="userCode"
            hint="In the Smart Life app: Me → Settings → Account and Security → User Code."
            error={signIn.step === 'failed' ? signIn.sentence : null}
            value={userCode}
            attributes={TYPED_ADDRESS}
            onInput={(typed) => {
              setUserCode(typed);
              flow.current?.edited();
            }}
          />
          <div class="card-actions">
            <ActionButton
              type="submit"
              primary
              text="Show QR code"
              busyText="Asking Smart Life…"
              busy={signIn.step === 'starting'}
            />
          </div>
        </form>
      )}
    </ConnectionCard>
  );
}

function AppleHome({ store }: { store: Store }) {
  const card = cardOf(store.document.value.connections, 'homekit');
  const { connected, lines } = summary('homekit', card);
  return (
    <ConnectionCard
      id="homekit"
      title="Apple Home catalogue"
      connected={connected}
      state={connected ? 'Loaded' : 'No catalogue'}
      lines={connected ? lines : ['A read-only list of Apple Home devices, when one has been sent to this computer.']}
    >
      <EnableOffers store={store} only={['homekit']} />
      {connected && <Disconnect store={store} service="homekit" name="the Apple Home catalogue" />}
    </ConnectionCard>
  );
}

function Companions({ store }: { store: Store }) {
  const lines = companionLines(store.document.value.services);
  if (lines.length === 0) return null;
  return (
    <section class="connection-group" aria-labelledby="companions-title">
      <h2 id="companions-title" class="group-title">
        Local services
      </h2>
      <ul class="plain-list companion-list">
        {lines.map((line) => (
          <li key={line.id} data-companion={line.id}>
            <span class="row-title">{line.name}</span>
            <span class={`state-badge${line.ready ? ' on' : ''}`}>{line.status}</span>
          </li>
        ))}
      </ul>
    </section>
  );
}

// A refusal of the section's Refresh is a note at the window's foot: a line
// under the header would move every card.
const refused = (sentence: string | null) => {
  if (sentence) showToast(sentence, true);
};

export function Connections({ store }: { store: Store }) {
  const [refreshing, setRefreshing] = useState(false);
  return (
    <section class="section connections" aria-labelledby="section-title">
      <header class="section-head">
        <div>
          <h1 id="section-title">Connections</h1>
          <p class="section-sub">Where the home's devices come from.</p>
        </div>
        <div class="toolbar">
          <ActionButton
            text="Refresh"
            busyText="Refreshing…"
            busy={refreshing || underWay(store, 'refresh')}
            onClick={() => running(setRefreshing, refused, () => asked(store, 'refresh', call('refresh', {})), sentenceOf)}
          />
        </div>
      </header>
      <section class="connection-group" aria-labelledby="integrations-title">
        <h2 id="integrations-title" class="group-title">
          Integrations
        </h2>
        <div class="card-grid">
          <HomeAssistant store={store} />
          <Hue store={store} />
          <SmartLife store={store} />
          <AppleHome store={store} />
        </div>
      </section>
      <ApplianceForms store={store} />
      <Companions store={store} />
    </section>
  );
}
