// Whether a sent command took effect. The answer to a command only says that
// the request went out ("Request sent; checking device feedback."); the
// application alone decides how it turned out (app/model/home_model.h), and
// the pages only show what it decided, keeping no clock of their own:
// - "checking" until then;
// - "confirmed" by the first report of its device, after the command was
//   answered and within its time, that shows the value asked for;
// - "unconfirmed" when that time ran out without such a report, with the
//   value the device last reported meanwhile, if any;
// - "answered" at once, for a press of a control its device never reports
//   (a remote's key): the answer is all there is to tell, and it is shown
//   as sent with the answer's own words, never as being checked.
// Once settled, an outcome never changes, also across restarts.
//
// Where the pages read it: the snapshot's "sentCommands" (request id to
// outcome, with "action" and "value" for the commands sent since the
// application started), which the Activity list and the runs of groups and
// scenes read; and each device record's own "sentCommands" (its commands
// still being checked and those settled in the last 30 s), which a tile
// reads, so that only that device's record changes when its command
// settles. The application forgets a command only once it has settled: one
// that neither tells any more, in a state made after its answer, has
// settled, however it turned out.
//
// A tile keeps the latest command to each of its controls (TileCommands):
// each control shows the value its own command asked while that command is
// being sent or checked, and what the device reports once it settled
// (shownValue); the tile's note tells the latest command of all.
import { isObject } from '../../bridge/bridge';
import type { DeviceRecord } from '../../bridge/methods';
import { choiceLabels, choiceText, type CommandOutcome, type ControlKind, valueText } from './controls';

export type Feedback =
  | { outcome: 'checking' }
  // `reported`: the reported value as the control shows it ("82%", "Off").
  | { outcome: 'confirmed'; reported: string }
  // `reported`: what the device reported instead; null when it reported
  // nothing after the command was answered.
  | { outcome: 'unconfirmed'; reported: string | null }
  // Settled by its answer: nothing can report it.
  | { outcome: 'answered' }
  // Settled, but how is no longer told (the application has forgotten it).
  | { outcome: 'settled' };

const objectOr = (value: unknown): Record<string, unknown> => (isObject(value) ? value : {});
const hasOwn = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

function control(
  device: DeviceRecord | undefined,
  action: string,
): { kind: ControlKind; unit: string; step: number; labels: Record<string, string> } {
  const descriptor = objectOr(objectOr(device?.capabilities)[action]);
  const kind: ControlKind =
    descriptor.type === 'enum' ? 'choice' : descriptor.type === 'number' ? 'slider' : descriptor.type === 'color' ? 'colour' : 'switch';
  const step = typeof descriptor.step === 'number' && Number.isFinite(descriptor.step) && descriptor.step > 0 ? descriptor.step : 1;
  return { kind, unit: typeof descriptor.unit === 'string' ? descriptor.unit : '', step, labels: choiceLabels(descriptor) };
}

// How the application settled the command `requestId` among `sent` (a
// "sentCommands" object, of the snapshot or of a device record): the value
// reported is shown by `device`'s control of `action` (the entry's own
// "action" when not given). Null when `sent` does not know the command.
export function settledFeedback(sent: unknown, requestId: string, device?: DeviceRecord, action?: string): Feedback | null {
  const known = isObject(sent) && hasOwn(sent, requestId) ? sent[requestId] : undefined;
  if (!isObject(known)) return null;
  const shape = control(device, action ?? (typeof known.action === 'string' ? known.action : ''));
  const reported = hasOwn(known, 'reported') ? valueText(shape, known.reported) : null;
  if (known.outcome === 'confirmed')
    return { outcome: 'confirmed', reported: reported ?? (hasOwn(known, 'value') ? valueText(shape, known.value) : '') };
  if (known.outcome === 'unconfirmed') return { outcome: 'unconfirmed', reported };
  if (known.outcome === 'answered') return { outcome: 'answered' };
  return { outcome: 'checking' };
}

// What a tile sent last: the request id and the control.
export interface Asked {
  requestId: string;
  action: string;
}

// What a page holds beside a device's record: the snapshot's
// "sentCommands", and whether its state was made after the command's answer
// (it reached the page after the answer did: the host hands a page every
// state it made before an answer ahead of that answer).
export interface PageState {
  sent: unknown;
  newer: boolean;
}

// How the tile's command `asked` stands, as `device`'s record tells it, or
// else the snapshot's "sentCommands" (`page`); once neither tells it any
// more, what the tile saw last (`seen`), since a settled outcome never
// changes, and "settled" when what it saw was still being checked or it saw
// nothing in a state made after the answer: the application forgets only
// commands that have settled. Null while nothing tells anything yet.
export function tileFeedback(
  device: DeviceRecord,
  asked: Asked | null,
  seen: { requestId: string; feedback: Feedback } | null,
  page?: PageState,
): Feedback | null {
  if (!asked) return null;
  const told =
    settledFeedback(device.sentCommands, asked.requestId, device, asked.action) ??
    (page ? settledFeedback(page.sent, asked.requestId, device, asked.action) : null);
  if (told) return told;
  const saw = seen?.requestId === asked.requestId ? seen.feedback : null;
  if (saw && saw.outcome !== 'checking') return saw;
  return saw || page?.newer ? { outcome: 'settled' } : null;
}

const STATUS_TEXT: Record<string, string> = {
  adapter_acknowledged: 'Sent',
  failed: 'Failed',
  outcome_unknown: 'Not confirmed',
};

export interface CommandNote {
  word: string; // "Sent", "Confirmed", "Sent, not confirmed", …; "" for none
  text: string;
  error: boolean;
}

// What a tile says of its last command: the answer's status and message
// ("Sent — Request sent; checking device feedback."), or, for a command that
// was sent, how it settled (`feedback`; null or checking while there is none
// to tell); one settled by its answer is "Sent" with the answer's message
// ("Sent — The Fire TV accepted the command."), and one settled in a way no
// longer told "Sent" alone, never being checked. A settled note tells what the device reported while its command
// was checked, in the past: the note stays, and the device may report
// otherwise afterwards (a report at 31 s, a switch at the wall), which the
// tile's controls show beside it.
export function commandNote(outcome: CommandOutcome, feedback: Feedback | null): CommandNote {
  if (feedback?.outcome === 'confirmed')
    return { word: 'Confirmed', text: `The device reported ${feedback.reported}.`, error: false };
  if (feedback?.outcome === 'unconfirmed')
    return {
      word: 'Sent, not confirmed',
      text: feedback.reported === null ? '' : `The device reported ${feedback.reported}.`,
      error: false,
    };
  if (feedback?.outcome === 'answered') return { word: 'Sent', text: outcome.text, error: false };
  if (feedback?.outcome === 'settled') return { word: 'Sent', text: '', error: false };
  const word = outcome.status ? (STATUS_TEXT[outcome.status] ?? choiceText(outcome.status)) : '';
  return { word, text: outcome.text, error: outcome.error };
}

// A tile's latest command to one of its controls: the value asked of it,
// and, once its answer said it was sent, its request id and the page's
// state when that answer came (every other state was made after it:
// PageState's `newer`).
export interface Asking {
  action: string;
  value: unknown;
  requestId?: string;
  answeredIn?: unknown;
}

// What a tile keeps of its commands: the latest to each of its controls, by
// action, and the request id of its latest command of all, which its note
// tells (null while that one is being sent, or once it was not sent).
export interface TileCommands {
  byAction: ReadonlyMap<string, Asking>;
  latest: string | null;
}

export const NO_COMMANDS: TileCommands = { byAction: new Map(), latest: null };

// A command to the control of `action` being sent: it takes the place of
// that control's former command and no other.
export function sending(commands: TileCommands, action: string, value: unknown): TileCommands {
  return { byAction: new Map(commands.byAction).set(action, { action, value }), latest: null };
}

// The answer of the command being sent to the control of `action`: sent,
// as the request `requestId`, the answer reaching the page in its state
// `state`; or not sent (refused, failed, not confirmed by the user:
// `requestId` null), and then that control asks nothing.
export function answered(commands: TileCommands, action: string, requestId: string | null, state: unknown): TileCommands {
  const asking = commands.byAction.get(action);
  if (!asking || asking.requestId !== undefined) return commands;
  const byAction = new Map(commands.byAction);
  if (requestId === null) {
    byAction.delete(action);
    return { byAction, latest: null };
  }
  byAction.set(action, { ...asking, requestId, answeredIn: state });
  return { byAction, latest: requestId };
}

// Whether one of the tile's commands was sent and the tile has not seen it
// settle (`seen`: what it last saw of each, by request id): until then the
// tile reads the page's state too (tileFeedback).
export function awaitsSettling(commands: TileCommands, seen: ReadonlyMap<string, Feedback>): boolean {
  for (const asking of commands.byAction.values())
    if (asking.requestId !== undefined && (seen.get(asking.requestId)?.outcome ?? 'checking') === 'checking') return true;
  return false;
}

// How a tile's commands stand, each as tileFeedback tells it from `device`'s
// record, the page's state (`page`, while the tile reads it: the state and
// its snapshot's "sentCommands") and what the tile saw of it before
// (`seen`): by action (null while a command is being sent or nothing tells
// of it yet), the one its note tells (`latest`), and what the tile has seen
// now, to keep for the next time (only its commands' own).
export function commandsFeedback(
  device: DeviceRecord,
  commands: TileCommands,
  seen: ReadonlyMap<string, Feedback>,
  page?: { state: unknown; sent: unknown },
): { byAction: Map<string, Feedback | null>; latest: Feedback | null; seen: Map<string, Feedback> } {
  const byAction = new Map<string, Feedback | null>();
  const saw = new Map<string, Feedback>();
  let latest: Feedback | null = null;
  for (const asking of commands.byAction.values()) {
    const { action, requestId } = asking;
    if (requestId === undefined) {
      byAction.set(action, null);
      continue;
    }
    const before = seen.get(requestId);
    const feedback = tileFeedback(
      device,
      { requestId, action },
      before ? { requestId, feedback: before } : null,
      page ? { sent: page.sent, newer: page.state !== asking.answeredIn } : undefined,
    );
    byAction.set(action, feedback);
    if (feedback) saw.set(requestId, feedback);
    if (requestId === commands.latest) latest = feedback;
  }
  return { byAction, latest, seen: saw };
}

// Whether a control showing `shown` shows what its device reports
// (`reported`): a colour in capitals or not is the same colour.
function sameValue(shown: unknown, reported: unknown): boolean {
  if (typeof shown === 'string' && typeof reported === 'string' && /^#[0-9a-f]{6}$/i.test(shown))
    return shown.toLowerCase() === reported.toLowerCase();
  return shown === reported;
}

// What the tile's `control` shows, and whether that is a value asked for
// that its device has not reported (shown as such): the value `asking`, the
// control's own latest command, asked of it while that command is being
// sent or checked (`feedback`, how it stands, tells "checking" or nothing
// yet); once it settled, whatever the outcome, or took no effect (no
// `asking`), what the device reports. Commands to the device's other
// controls change nothing here.
export function shownValue(
  control: { action: string; value: unknown },
  asking: Asking | null | undefined,
  feedback: Feedback | null | undefined,
): { value: unknown; unconfirmed: boolean } {
  const underWay =
    asking?.action === control.action &&
    (asking.requestId === undefined || !feedback || feedback.outcome === 'checking');
  if (!underWay) return { value: control.value, unconfirmed: false };
  return { value: asking.value, unconfirmed: !sameValue(asking.value, control.value) };
}
