// The Connections section's logic: what each connection card says, the
// companions' status sentences, and the Smart Life sign-in, which asks
// "smartlife.poll" every few seconds until the account is linked or the user
// cancels.
import { isObject } from '../../bridge/bridge';
import type { DeviceRecord, SmartLifeInfo } from '../../bridge/methods';
import { nameOr, shownName } from '../../bridge/names';
import { COMPANION_NAMES, type Companion, companionState } from '../companion';
import { checkedName, countOf, dateTimeText, nameProblem, portFits } from '../../shared/text';

export type Card = Record<string, unknown>;

const text = (value: unknown) => (typeof value === 'string' ? value : '');

export function cardOf(connections: unknown, id: string): Card {
  if (typeof connections !== 'object' || connections === null) return {};
  const card = (connections as Record<string, unknown>)[id];
  return typeof card === 'object' && card !== null && !Array.isArray(card) ? (card as Card) : {};
}

export interface CardSummary {
  connected: boolean;
  state: string; // "Connected", "Not connected", …
  lines: string[]; // details under the state
}

// What a card of the four integrations and the cloud says.
export function summary(id: string, card: Card, locale?: string): CardSummary {
  const connected = card.connected === true;
  const lines: string[] = [];
  switch (id) {
    case 'homeassistant':
      if (connected) {
        lines.push([nameOr(card.name, 'Home Assistant'), text(card.version)].filter(Boolean).join(' '));
        if (text(card.url)) lines.push(text(card.url));
      }
      break;
    case 'hue':
      if (connected) {
        lines.push(nameOr(card.name, 'Hue Bridge'));
        if (text(card.host)) lines.push(text(card.host));
      }
      break;
    case 'smartlife':
      if (connected) {
        if (text(card.account)) lines.push(`Account: ${text(card.account)}`);
        if (text(card.userCode)) lines.push(`User Code: ${text(card.userCode)}`);
      }
      break;
    case 'homekit': {
      if (connected) {
        const count = typeof card.count === 'number' ? card.count : 0;
        lines.push(`${countOf(count, 'device', 'devices')} in the catalogue`);
        if (text(card.from)) lines.push(`From ${text(card.from)}`);
        const updated = dateTimeText(card.updated, locale);
        if (updated) lines.push(`Updated ${updated}`);
      }
      break;
    }
    default:
      if (text(card.message)) lines.push(text(card.message));
  }
  return { connected, state: connected ? 'Connected' : 'Not connected', lines };
}

// The appliance services reached through the companions: their cards'
// states in words.
export function applianceState(id: string, card: Card): string {
  if (Object.keys(card).length === 0) return 'Not reported yet';
  switch (id) {
    case 'firetv':
      return `${card.connected === true ? 'Connected' : card.configured === true ? 'Set up, not reachable' : 'Not set up'}`;
    case 'lg':
      if (card.attention === true) return 'Needs attention';
      return card.connected === true ? 'Connected' : 'Not connected';
    case 'alexa':
      if (card.connected === true) return 'Connected';
      if (card.phase === 'signing_in') return 'Signing in';
      return card.saved === true ? 'Needs a fresh sign-in' : 'Not connected';
    case 'tapo':
      return card.connected === true ? 'Connected' : card.configured === true ? 'Account saved' : 'Not connected';
    default:
      return card.connected === true ? 'Connected' : 'Not connected';
  }
}

// What an appliance form sends, or what is wrong with what it holds.
export type FormOutcome<P> = { params: P; problem?: undefined } | { problem: string; params?: undefined };

// An appliance's address typed (required) and its name when one is given
// (by the rule of names, in the camera helper's sentences for `what`; a
// blank one leaves the helper's default); null while there is no address.
function addressAndName(form: { address: string; name: string }, what: string): FormOutcome<{ ip: string; name?: string }> | null {
  const address = form.address.trim();
  if (!address) return null;
  const problem = nameProblem(form.name, what, true);
  if (problem) return { problem };
  const { name } = checkedName(form.name);
  return { params: name ? { ip: address, name } : { ip: address } };
}

// What the LG television's pairing sends: the address, and a name and MAC
// address when given.
export function televisionParams(form: {
  address: string;
  name: string;
  mac: string;
}): FormOutcome<{ ip: string; name?: string; mac?: string }> | null {
  const outcome = addressAndName(form, 'television name');
  if (!outcome?.params) return outcome;
  const params: { ip: string; name?: string; mac?: string } = outcome.params;
  if (form.mac.trim()) params.mac = form.mac.trim();
  return { params };
}

// What adding a Fire TV ("firetv.add") sends: the address, and a name when
// given.
export function fireTvParams(form: { address: string; name: string }): FormOutcome<{ ip: string; name?: string }> | null {
  return addressAndName(form, 'device name');
}

// The name of the television an LG pairing ("lg.connect") answered with, as
// names from outside show (direction controls taken out, a long one cut);
// null when the answer names none.
export function pairedTelevision(answer: unknown): string | null {
  const device = isObject(answer) && isObject(answer.device) ? answer.device : {};
  const name = typeof device.name === 'string' ? shownName(device.name) : '';
  return name.trim() ? name : null;
}

// What the camera helper said to an enrolment or a reconnection of a Fire TV
// ("firetv.add", "firetv.retry"): its sentence when it has one (the prompt
// to accept on the television, or why it is not connected), else whether it
// is connected now.
export function fireTvNote(answer: unknown): string {
  const said = typeof answer === 'object' && answer !== null ? (answer as Record<string, unknown>) : {};
  if (text(said.message)) return text(said.message);
  return said.connected === true ? 'The Fire TV is connected.' : 'The Fire TV is not connected yet.';
}

// A sentence about one thing the snapshot shows (a device, a connection
// card), kept with it: shown while that thing stays in the state the
// sentence speaks of. `seen` is the thing's record when it was last looked
// at (the store keeps an unchanged record as the same object): while the
// record is the one the answer found, the sentence stays (the answer comes
// before the state that follows it); a new record keeps it only when it
// `holds` for that record; a thing gone after it was seen takes it away.
export interface Said<T> {
  seen: T | undefined;
}

export function stillSaid<T, S extends Said<T>>(said: S | null, now: T | undefined, holds: (now: T) => boolean): S | null {
  if (!said || now === said.seen) return said;
  if (now === undefined) return null;
  return holds(now) ? { ...said, seen: now } : null;
}

// What the camera helper said of one Fire TV (fireTvNote), kept with that
// device and whether the answer had it connected: it goes once the device
// is removed, or its row reads "Connected" when the sentence was said of a
// device not connected (or the other way round).
export interface FireTvSaid extends Said<DeviceRecord> {
  text: string;
  id: string | null;
  connected: boolean;
}

const fireTvOf = (devices: DeviceRecord[], id: string | null) =>
  id === null ? undefined : devices.find((device) => device.id === id);

// The answer's sentence, said of the device it names, as `devices` (the
// store's, when the answer came) show it.
export function fireTvSaid(answer: unknown, devices: DeviceRecord[]): FireTvSaid {
  const said = isObject(answer) ? answer : {};
  const id = typeof said.id === 'string' && said.id ? said.id : null;
  return { text: fireTvNote(answer), id, connected: said.connected === true, seen: fireTvOf(devices, id) };
}

// The sentence as `devices` now stand; null once it no longer holds. One
// that names no device stays until the next answer.
export function fireTvSaidNow(said: FireTvSaid | null, devices: DeviceRecord[]): FireTvSaid | null {
  if (!said || said.id === null) return said;
  return stillSaid(said, fireTvOf(devices, said.id), (device) => (device.available === true) === said.connected);
}

// A sentence said of a connection card in one state (`state`: whether
// `is(card)` held, which is what the sentence says): it goes once the card
// reads otherwise.
export interface CardSaid<N> extends Said<Card> {
  text: N;
  state: boolean;
}

export function cardSaidNow<N>(said: CardSaid<N> | null, card: Card, is: (card: Card) => boolean): CardSaid<N> | null {
  return said && stillSaid(said, card, (now) => is(now) === said.state);
}

// Whether the LG card reads paired: connected, and not asking to be paired
// again.
export function televisionPaired(card: Card): boolean {
  return card.connected === true && card.attention !== true;
}

// What the LG card says of a pairing, as things stand now: what it said
// while it holds (cardSaidNow), and, once the card reads paired while a
// pairing is under way (`pairing`: in the state, or this view's request is
// on its way), that it is paired (`text`), said of that card. So the note comes with the state that shows
// the television paired, before the pairing's answer when that state comes
// first (the card's answer waits for a whole refresh after it), and reads
// the same whichever of the two reaches the page first: the answer says it
// again in the same words (pairedName).
export function pairingSaidNow<N>(said: CardSaid<N> | null, card: Card, pairing: boolean, text: N): CardSaid<N> | null {
  const now = cardSaidNow(said, card, televisionPaired);
  if (pairing && televisionPaired(card) && now?.state !== true) return { text, state: true, seen: card };
  return now;
}

// The name a pairing's note gives the television: as the state's record of
// it shows it (`shown`, the name its row reads), else as the pairing's
// answer names it; null when neither names it.
export function pairedName(shown: string | null, answer: unknown): string | null {
  return shown !== null && shown.trim() ? shown : pairedTelevision(answer);
}

// Whether the camera helper takes Tapo accounts, and its sentence when it
// does not (the "tapo" card carries both from the helper's answer).
export function tapoAccounts(card: Card): { offered: boolean; sentence: string | null } {
  if (card.accountsSupported !== false) return { offered: true, sentence: null };
  return { offered: false, sentence: text(card.helperMessage) || 'Tapo camera accounts are not supported by this build.' };
}

// The two companions' status sentences ("Camera helper: Ready"), in a fixed
// order; a companion the snapshot does not report is left out, and one this
// build does not include says so in words.
export function companionLines(services: unknown): { id: string; name: string; status: string; ready: boolean }[] {
  if (typeof services !== 'object' || services === null) return [];
  const all = services as Record<string, unknown>;
  return (Object.keys(COMPANION_NAMES) as Companion[])
    .filter((id) => typeof all[id] === 'string')
    .map((id) => {
      const state = companionState(services, id);
      return { id, name: COMPANION_NAMES[id], status: state.sentence, ready: state.ready };
    });
}

// A typed Home Assistant address: what the user typed, trimmed (the
// integration itself completes and checks it).
export function addressOf(typed: string): string {
  return typed.trim();
}

export const ADDRESS_PORT_RULE = 'Enter a port from 1 to 65535 in the address, or leave it out.';

// What is wrong with the port a typed address names (a Home Assistant or Hue
// Bridge address: a host name or an IP address, IPv6 in brackets, with or
// without a scheme, a port and a path): the sentence, or null when it names
// none or one from 1 to 65535. The rest of the address the native side checks.
export function addressPortProblem(typed: string): string | null {
  let rest = typed.trim();
  const scheme = rest.indexOf('://');
  if (scheme >= 0) rest = rest.slice(scheme + 3);
  const authority = rest.split(/[/?#]/, 1)[0];
  const host = authority.slice(authority.lastIndexOf('@') + 1);
  let port: string | null = null;
  if (host.startsWith('[')) {
    const after = host.slice(host.indexOf(']') + 1);
    if (after.startsWith(':')) port = after.slice(1);
  } else if (host.indexOf(':') >= 0 && host.indexOf(':') === host.lastIndexOf(':')) {
    port = host.slice(host.indexOf(':') + 1);
  }
  return port === null || portFits(port) ? null : ADDRESS_PORT_RULE;
}

export const POLL_SECONDS = 3;

export type SignInState =
  | { step: 'idle' }
  | { step: 'starting' }
  | { step: 'waiting'; qr: string; token: string; userCode: string }
  | { step: 'connected'; info: SmartLifeInfo }
  | { step: 'failed'; sentence: string };

export interface SignInDeps {
  begin(userCode: string): Promise<{ token?: string; qr?: string }>;
  poll(token: string, userCode: string): Promise<{ connected?: boolean; info?: SmartLifeInfo }>;
  // Runs `run` after `ms`; the answer cancels it.
  later(run: () => void, ms: number): () => void;
  sentenceOf(error: unknown): string;
}

// One Smart Life sign-in at a time: begin() asks for the QR code, then a poll
// runs every POLL_SECONDS (one at a time: the next is planned when the last
// answered) until "connected" is true; cancel() stops it, and answers that
// arrive after a cancel or a new begin are dropped. A refusal of the User
// Code goes once the code is edited (edited()), also when the edit came
// while the code was on its way.
export class SmartLifeSignIn {
  state: SignInState = { step: 'idle' };
  private attempt = 0;
  private stopTimer: (() => void) | null = null;
  private editedSince = false;

  constructor(
    private readonly deps: SignInDeps,
    private readonly changed: (state: SignInState) => void = () => {},
  ) {}

  private set(state: SignInState) {
    this.state = state;
    this.changed(state);
  }

  async begin(userCode: string): Promise<void> {
    this.stop();
    const attempt = ++this.attempt;
    this.editedSince = false;
    this.set({ step: 'starting' });
    try {
      const answer = await this.deps.begin(userCode);
      if (attempt !== this.attempt) return;
      const token = typeof answer.token === 'string' ? answer.token : '';
      this.set({ step: 'waiting', qr: typeof answer.qr === 'string' ? answer.qr : '', token, userCode });
      this.plan(attempt);
    } catch (error) {
      if (attempt !== this.attempt) return;
      this.set(this.editedSince ? { step: 'idle' } : { step: 'failed', sentence: this.deps.sentenceOf(error) });
    }
  }

  // The User Code was edited.
  edited(): void {
    if (this.state.step === 'starting') this.editedSince = true;
    else if (this.state.step === 'failed') this.set({ step: 'idle' });
  }

  cancel(): void {
    this.stop();
    this.attempt++;
    this.set({ step: 'idle' });
  }

  private stop() {
    this.stopTimer?.();
    this.stopTimer = null;
  }

  private plan(attempt: number) {
    this.stopTimer = this.deps.later(() => {
      this.stopTimer = null;
      void this.pollOnce(attempt);
    }, POLL_SECONDS * 1000);
  }

  private async pollOnce(attempt: number) {
    const waiting = this.state;
    if (attempt !== this.attempt || waiting.step !== 'waiting') return;
    let answer: { connected?: boolean; info?: SmartLifeInfo } = {};
    try {
      answer = await this.deps.poll(waiting.token, waiting.userCode);
    } catch {
      // A poll that fails is no answer yet: the next one asks again.
    }
    if (attempt !== this.attempt) return;
    if (answer.connected === true) {
      this.attempt++;
      this.set({ step: 'connected', info: answer.info ?? {} });
    } else {
      this.plan(attempt);
    }
  }
}
