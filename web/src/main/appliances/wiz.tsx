// WiZ lights: scan the network ("wiz.discover"), add a found or typed light
// ("wiz.add"), and move an Alexa light's place, name and tiles onto a WiZ
// light ("wiz.link"). An addition or a link is under way (the form busy)
// while the state shows it so (until it lists the light, or shows the
// refresh that would have); only then does its note say it is done. Each
// button words its own action while it is under way ("Scanning…",
// "Adding…", "Linking…" on the light it acts on); the others wait.
import { useState } from 'preact/hooks';

import { call, isObject, type Params } from '../../bridge/bridge';
import { nameOr } from '../../bridge/names';
import { byName, deviceName, devicesShaped, type Store } from '../../state/store';
import { asked, cardDoing, isDoing } from '../../state/under_way';
import { Choice, Field } from '../../ui/controls';
import { FIELDS, Outcome, useAction } from '../action';
import { ApplianceCard, helperOf, TYPED } from './appliance_card';
import { countText } from '../../shared/text';

// What a refusal of moving an Alexa light onto a WiZ light is about: the
// Alexa light chosen.
const LINK = 'link';

interface FoundLight {
  id: string;
  ip: string;
  name: string;
  kind: string;
  available: boolean;
  added: boolean;
}

export function foundLights(answer: unknown): FoundLight[] {
  const list = isObject(answer) && Array.isArray(answer.devices) ? answer.devices : [];
  return list.filter(isObject).flatMap((item) =>
    typeof item.ip === 'string'
      ? [
          {
            id: typeof item.id === 'string' ? item.id : item.ip,
            ip: item.ip,
            name: nameOr(item.name, `WiZ light ${item.ip}`),
            kind: typeof item.kind === 'string' ? item.kind : '',
            available: item.available === true,
            added: item.added === true,
          },
        ]
      : [],
  );
}

const WIZ_ACTIONS = ['wiz.add', 'wiz.link'];

export function WizForm({ store }: { store: Store }) {
  const helper = helperOf(store.document.value, 'cameras');
  const lights = devicesShaped(store, (shape) => shape.provider === 'wiz');
  const alexaLights = devicesShaped(store, (shape) => shape.provider === 'alexa' && shape.kind === 'light' && !shape.excluded)
    .filter((device) => device.enabled === true)
    .sort(byName);
  const [found, setFound] = useState<FoundLight[] | null>(null);
  const [ip, setIp] = useState('');
  const [source, setSource] = useState('');
  const [note, setNote] = useState<string | null>(null);
  const action = useAction();
  // Busy also while the state shows one of the card's actions under way,
  // asked here or elsewhere.
  const doing = cardDoing(store, action, WIZ_ACTIONS);
  const busy = action.busy || doing !== null;
  // A light added by its typed address, or one the scan did not find (as
  // the state tells an addition asked elsewhere, it names no light).
  const addingTyped =
    isDoing(doing, 'wiz.add') && !(found ?? []).some((light) => !light.added && isDoing(doing, 'wiz.add', light.ip));
  const scan = async () => {
    setNote(null);
    const answer = await action.run(() => call('wiz.discover', {}), null, { action: 'wiz.discover' });
    if (answer !== undefined) setFound(foundLights(answer));
  };
  // A light found by the scan, or the typed address (whose refusal goes
  // once the address is edited).
  const add = async (address: string, typed = false) => {
    setNote(null);
    const params: Params<'wiz.add'> = { ip: address };
    const added = await action.run(
      () => asked(store, 'wiz.add', call('wiz.add', params)),
      typed ? FIELDS : null,
      { action: 'wiz.add', target: address },
    );
    if (added === undefined) return false;
    setNote(`The light at ${address} was added.`);
    setFound(found && found.map((light) => (light.ip === address ? { ...light, added: true } : light)));
    return true;
  };
  const link = async (address: string) => {
    setNote(null);
    const linked = await action.run(
      () =>
        asked(store, 'wiz.link', call('wiz.link', { sourceId: source, ip: address })),
      LINK,
      { action: 'wiz.link', target: address },
    );
    if (linked !== undefined) setNote('The Alexa light’s place, name and tiles now belong to the WiZ light.');
  };
  return (
    <ApplianceCard
      id="wiz"
      title="WiZ lights"
      state={lights.length ? `${countText(lights.length)} added` : 'None added'}
      connected={lights.length > 0}
      companion="cameras"
      helper={helper}
    >
      <div class="toolbar">
        <button type="button" class="button" disabled={busy} onClick={scan}>
          {isDoing(doing, 'wiz.discover') ? 'Scanning…' : 'Scan the network'}
        </button>
      </div>
      {found && found.length === 0 && <p class="hint">No WiZ light answered. Make sure they are powered on.</p>}
      {found && found.length > 0 && (
        <>
          {alexaLights.length > 0 && (
            <Choice
              label="Alexa light to replace"
              value={source}
              choices={alexaLights.map((light) => light.id)}
              text={(id) => deviceName(alexaLights.find((light) => light.id === id)!)}
              onChange={action.editing(setSource, LINK)}
            />
          )}
          <ul class="plain-list">
            {found.map((light) => (
              <li key={light.id}>
                <span class="row-text">
                  <span class="row-title">{light.name}</span>
                  <span class="row-sub">
                    {light.ip}
                    {light.added ? ' · added' : ''}
                  </span>
                </span>
                <span class="toolbar">
                  {!light.added && (
                    <button type="button" class="button" disabled={busy} aria-label={`Add ${light.name}`} onClick={() => add(light.ip)}>
                      {isDoing(doing, 'wiz.add', light.ip) ? 'Adding…' : 'Add'}
                    </button>
                  )}
                  {alexaLights.length > 0 && light.kind === 'light' && (
                    <button
                      type="button"
                      class="button flat"
                      disabled={busy || !source}
                      aria-label={`Use ${light.name} in place of the chosen Alexa light`}
                      onClick={() => link(light.ip)}
                    >
                      {isDoing(doing, 'wiz.link', light.ip) ? 'Linking…' : 'Use for the Alexa light'}
                    </button>
                  )}
                </span>
              </li>
            ))}
          </ul>
        </>
      )}
      <form
        class="form"
        onSubmit={(event) => {
          event.preventDefault();
          // A refused address stays, to be mended.
          add(ip.trim(), true).then((added) => added && setIp(''));
        }}
      >
        <div class="form-row">
          <Field label="Light address" hint="Add a light by its IP address">
            {(id, describedBy) => (
              <input
                id={id}
                value={ip}
                aria-describedby={describedBy}
                onInput={(e) => action.editing(setIp)((e.target as HTMLInputElement).value)}
                {...TYPED}
              />
            )}
          </Field>
        </div>
        <div class="toolbar">
          <button type="submit" class="button" disabled={busy || !ip.trim()}>
            {addingTyped ? 'Adding…' : 'Add light'}
          </button>
        </div>
      </form>
      <Outcome error={action.error} note={note} />
    </ApplianceCard>
  );
}
