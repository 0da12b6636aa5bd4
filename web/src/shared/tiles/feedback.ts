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

// What a tile's last command asked of one of its controls: the value, and
// the request id once its answer said it was sent.
export interface Asking {
  action: string;
  value: unknown;
  requestId?: string;
}

// What the tile's `control` shows, and whether that is a value asked for
// that its device has not reported (shown as such): the value `asking`
// asked of it while its command is being sent or checked (`feedback`, how
// that command stands, tells "checking" or nothing yet); once the command
// settled, whatever the outcome, or took no effect (no `asking`), what the
// device reports.
export function shownValue(
  control: { action: string; value: unknown },
  asking: Asking | null,
  feedback: Feedback | null,
): { value: unknown; unconfirmed: boolean } {
  const underWay =
    asking?.action === control.action &&
    (asking.requestId === undefined || feedback === null || feedback.outcome === 'checking');
  if (!underWay) return { value: control.value, unconfirmed: false };
  return { value: asking.value, unconfirmed: asking.value !== control.value };
}
