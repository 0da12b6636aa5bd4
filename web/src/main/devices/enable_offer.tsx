// The offer to enable, at once, the devices of a source that are not enabled
// yet (enableOffers in device_list.ts): how many there are (counted down
// from the state while it runs, so it always tells the tiles shown under
// it) and what enabling does, "Enable all" (one "device.edit" each, a few on
// their way at once (enableAll), with the count done so far, each answer
// left unread: the host's pushes carry the devices enabled, and a large
// home's whole state in every answer cost each edit more than the edit
// itself; the offer stays until the last one is done, or with the refusal
// that stopped it, offering the devices still not enabled), and "Not now",
// which hides it for the devices it counted until the page loads again (a
// device that comes in later brings it back). The offers are worked out
// again only when the devices that wait to be enabled (kept by the store as
// their records change), the devices' shapes or the put-off sources change,
// not at every count of a run nor at a push that changes none of them.
//
// Nothing moves when an offer comes or goes: each source's offer has a
// place of its own, as high as an offer whatever it says (its headline one
// line, its text or the refusal that stopped it two; two and four in a
// narrow section or card; each cut with an ellipsis and whole in its
// tooltip), which the section keeps while it shows (offerPlaces), from its
// first view for the sources whose offers the first refresh of a start
// brings (awaitedOffers: those the home is connected to).
import { effect, signal } from '@preact/signals';
import { useMemo, useRef } from 'preact/hooks';

import { isObject, send, sentenceOf } from '../../bridge/bridge';
import type { DeviceRecord } from '../../bridge/methods';
import type { RecordShape, Store } from '../../state/store';
import { waitsToBeEnabled } from '../../shared/tiles/controls';
import { Icon } from '../../ui/icons';
import {
  awaitedOffers,
  type EnableOffer,
  enableAll,
  enableOffersOf,
  offerPlaces,
  offerTexts,
  stillToEnable,
} from './device_list';

// The store's question of the devices an offer still counts.
const toEnable = (device: DeviceRecord) => stillToEnable(device);

interface Run {
  offer: EnableOffer;
  // How many are done while it runs; null once it stopped.
  done: number | null;
  error: string | null;
}

// For this page's life, whichever section shows the offer: the devices of
// each source whose offer the user put off, and the runs under way or stopped
// by a refusal.
const putOff = signal<ReadonlyMap<string, ReadonlySet<string>>>(new Map());
const runs = signal<ReadonlyMap<string, Run>>(new Map());

function setRun(provider: string, run: Run | null) {
  const next = new Map(runs.value);
  if (run) next.set(provider, run);
  else next.delete(provider);
  runs.value = next;
}

// Resolves once the state shows every device of `ids` enabled (or excluded or
// gone), at the latest after kShownWithin: the host's push that carries the
// last edit comes after its answer.
const kShownWithin = 2000;
function shownEnabled(store: Store, ids: string[]): Promise<void> {
  return new Promise((resolve) => {
    let ended = false;
    let stop: (() => void) | null = null;
    const end = () => {
      if (ended) return;
      ended = true;
      clearTimeout(timer);
      queueMicrotask(() => stop?.());
      resolve();
    };
    const timer = setTimeout(end, kShownWithin);
    // Reads the records up to the first still to enable: only a change of
    // those runs it again.
    stop = effect(() => {
      if (!ids.some((id) => stillToEnable(store.device(id)))) end();
    });
  });
}

async function enable(store: Store, offer: EnableOffer) {
  setRun(offer.provider, { offer, done: 0, error: null });
  try {
    await enableAll(
      offer.ids,
      (id) => store.devicePeek(id),
      (id) => send('device.edit', { id, enabled: true }),
      (done) => setRun(offer.provider, { offer, done, error: null }),
    );
    await shownEnabled(store, offer.ids);
    setRun(offer.provider, null);
  } catch (reason) {
    setRun(offer.provider, { offer, done: null, error: sentenceOf(reason) });
  }
}

// The offers for the devices waiting, their shapes and the put-off sources
// they were worked out for.
let offered: {
  waiting: ReadonlySet<string>;
  shapes: ReadonlyMap<string, RecordShape>;
  putOff: ReadonlyMap<string, ReadonlySet<string>>;
  offers: EnableOffer[];
} | null = null;

function offersOf(waiting: ReadonlySet<string>, shapes: ReadonlyMap<string, RecordShape>): EnableOffer[] {
  if (offered?.waiting !== waiting || offered.shapes !== shapes || offered.putOff !== putOff.value)
    offered = { waiting, shapes, putOff: putOff.value, offers: enableOffersOf(waiting, shapes, putOff.value) };
  return offered.offers;
}

// The offers of the sources `only` names (all when absent), each in its
// place.
export function EnableOffers({ store, only }: { store: Store; only?: string[] }) {
  const shapes = store.deviceShapesById.value;
  const shown = new Map<string, Run>();
  for (const offer of offersOf(store.devicesWhere(waitsToBeEnabled).value, shapes))
    shown.set(offer.provider, { offer, done: null, error: null });
  for (const [provider, run] of runs.value) shown.set(provider, run);
  const ours = (provider: string) => !only || only.includes(provider);
  // The places kept while the section shows; those of the sources awaited
  // are taken with the first devices the section sees.
  const kept = useRef<{ places: readonly string[]; awaited: boolean }>({ places: [], awaited: false });
  if (!kept.current.awaited && shapes.size > 0) {
    kept.current.awaited = true;
    const cards = store.document.peek().connections;
    const connected = (provider: string) => {
      const card = isObject(cards) ? cards[provider] : undefined;
      return isObject(card) && card.connected === true;
    };
    kept.current.places = offerPlaces(
      kept.current.places,
      awaitedOffers(store.devices.peek(), putOff.value, connected).filter(ours),
    );
  }
  const places = offerPlaces(kept.current.places, [...shown.keys()].filter(ours));
  kept.current.places = places;
  if (!places.length) return null;
  return (
    <div class="offer-places">
      {places.map((provider) => {
        const run = shown.get(provider);
        return (
          <div class="offer-place" key={provider}>
            {run && <Offer store={store} run={run} />}
          </div>
        );
      })}
    </div>
  );
}

function Offer({ store, run }: { store: Store; run: Run }) {
  const { offer, done, error } = run;
  // Its devices not enabled yet as the state shows them: what a run stopped
  // by a refusal offers again. Counted again only when a device of the home
  // is enabled or excluded, or one of those comes or goes.
  const still = store.devicesWhere(toEnable).value;
  const waiting = useMemo(() => new Set(offer.ids.filter((id) => still.has(id))), [offer.ids, still]);
  const texts = offerTexts(offer, done, waiting.size);
  return (
    <section class="enable-offer" aria-label={`${offer.label}: devices not enabled`} data-offer={offer.provider}>
      <Icon name="devices" />
      <div class="row-text">
        <p class="row-title clamp" title={texts.title}>
          {texts.title}
        </p>
        {/* The refusal that stopped a run, in place of what enabling does. */}
        {error ? (
          <p class="row-sub inline-error clamp" role="alert" title={error}>
            {error}
          </p>
        ) : (
          <p class="row-sub clamp" title={texts.text}>
            {texts.text}
          </p>
        )}
      </div>
      <div class="row-actions">
        <button
          type="button"
          class="button primary"
          disabled={done !== null || waiting.size === 0}
          onClick={() => enable(store, { ...offer, ids: offer.ids.filter((id) => waiting.has(id)) })}
        >
          {texts.button}
        </button>
        <button
          type="button"
          class="button flat"
          disabled={done !== null}
          onClick={() => {
            putOff.value = new Map([...putOff.value, [offer.provider, new Set(offer.ids)]]);
            setRun(offer.provider, null);
          }}
        >
          Not now
        </button>
      </div>
    </section>
  );
}
