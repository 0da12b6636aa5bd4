// Whether a sent command took effect, as its device reports it. The answer
// to a command only says that the request went out ("Request sent; checking
// device feedback."); the device's own state, which every push brings,
// settles it:
// - confirmed once the device reports the value asked for (a number counts
//   at its control's step, as the control shows it: a light asked for 82 %
//   that reports 81.96 % on its own scale has done it; a colour in either
//   letter case);
// - not confirmed once it reports a state other than the one it had when it
//   was asked and the control is not as asked (what it reports is told), or
//   when FEEDBACK_SECONDS have passed since the answer without it reporting
//   the value asked for;
// - still checking until then.
// A later report of the value asked for confirms it even after that. This
// is how a tile judges its own command while it is shown.
//
// The application settles every command that was sent the same way, on what
// its device reports after that command was answered, and keeps the outcome
// once settled, across restarts (the snapshot's "sentCommands", by request
// id); the Activity list and the runs of groups and scenes read it there
// (settledFeedback). The command's journal result and its activity entry
// keep the status the command answered.
import { useEffect, useState } from 'preact/hooks';

import { isObject } from '../../bridge/bridge';
import type { DeviceRecord } from '../../bridge/methods';
import { choiceText, type CommandOutcome, type ControlKind, valueText } from './controls';

// How long a device has to report the value it was asked for, from the
// command's answer: the answer queues a refresh of the device's state, and
// the regular refreshes every 12 seconds read it twice more within this time.
export const FEEDBACK_SECONDS = 30;

export interface Asked {
  deviceId: string;
  action: string;
  value: unknown;
  // When the command answered, in milliseconds since 1970.
  at: number;
  // The device's state (stateText) when it was asked, when known.
  before?: string;
}

export type Feedback =
  | { outcome: 'checking' }
  // `reported`: the reported value as the control shows it ("82%", "Off").
  | { outcome: 'confirmed'; reported: string }
  // `reported`: what the device reports instead, when it reported a new
  // state; null when the time ran out.
  | { outcome: 'unconfirmed'; reported: string | null };

const objectOr = (value: unknown): Record<string, unknown> => (isObject(value) ? value : {});

// A device's state (its record's "state") as text, to tell later whether it
// reported a new one.
export function stateText(state: unknown): string {
  return JSON.stringify(state ?? null);
}

function control(device: DeviceRecord | undefined, action: string): { kind: ControlKind; unit: string; step: number } {
  const descriptor = objectOr(objectOr(device?.capabilities)[action]);
  const kind: ControlKind =
    descriptor.type === 'enum' ? 'choice' : descriptor.type === 'number' ? 'slider' : descriptor.type === 'color' ? 'colour' : 'switch';
  const step = typeof descriptor.step === 'number' && Number.isFinite(descriptor.step) && descriptor.step > 0 ? descriptor.step : 1;
  return { kind, unit: typeof descriptor.unit === 'string' ? descriptor.unit : '', step };
}

// Whether `reported` is the value asked for, by the control's own measure.
function sameValue(kind: ControlKind, step: number, reported: unknown, asked: unknown): boolean {
  if (typeof reported === 'number' && typeof asked === 'number' && Number.isFinite(reported) && Number.isFinite(asked))
    return Math.abs(reported - asked) <= step / 2;
  if (kind === 'colour' && typeof reported === 'string' && typeof asked === 'string')
    return reported.toLowerCase() === asked.toLowerCase();
  return JSON.stringify(reported) === JSON.stringify(asked);
}

// The moment (milliseconds since 1970) after which an unreported command is
// not confirmed.
export function feedbackDeadline(asked: Asked): number {
  return asked.at + FEEDBACK_SECONDS * 1000;
}

// What `device` (undefined: no longer in the home) now tells of `asked`, at
// `now` (milliseconds since 1970).
export function feedbackOf(asked: Asked, device: DeviceRecord | undefined, now: number): Feedback {
  const state = objectOr(device?.state);
  const reports = Object.prototype.hasOwnProperty.call(state, asked.action);
  const shape = control(device, asked.action);
  const shown = (value: unknown) => valueText(shape, value);
  if (reports && sameValue(shape.kind, shape.step, state[asked.action], asked.value))
    return { outcome: 'confirmed', reported: shown(state[asked.action]) };
  const newer = device !== undefined && asked.before !== undefined && stateText(device.state) !== asked.before;
  if (reports && newer) return { outcome: 'unconfirmed', reported: shown(state[asked.action]) };
  if (now >= feedbackDeadline(asked)) return { outcome: 'unconfirmed', reported: null };
  return { outcome: 'checking' };
}

const hasOwn = (object: object, key: string) => Object.prototype.hasOwnProperty.call(object, key);

// How the application settled the command `requestId` (the snapshot's
// "sentCommands"): confirmed or not as it says, with the value the device
// reported shown by `device`'s control (the value asked for when it gives
// none); while it still checks, not confirmed once FEEDBACK_SECONDS have
// passed since `answeredAt` (milliseconds since 1970) at `now`. Null when
// the application does not know the command.
export function settledFeedback(
  sent: unknown,
  requestId: string,
  answeredAt: number,
  now: number,
  device?: DeviceRecord,
): Feedback | null {
  const known = isObject(sent) && hasOwn(sent, requestId) ? sent[requestId] : undefined;
  if (!isObject(known)) return null;
  const shape = control(device, typeof known.action === 'string' ? known.action : '');
  const reported = hasOwn(known, 'reported') ? valueText(shape, known.reported) : null;
  if (known.outcome === 'confirmed') return { outcome: 'confirmed', reported: reported ?? valueText(shape, known.value) };
  if (known.outcome === 'unconfirmed') return { outcome: 'unconfirmed', reported };
  if (now >= answeredAt + FEEDBACK_SECONDS * 1000) return { outcome: 'unconfirmed', reported: null };
  return { outcome: 'checking' };
}

// The earliest deadline among the commands still checking, or null.
export function nextFeedbackDeadline(asks: { asked: Asked; feedback: Feedback }[]): number | null {
  let next: number | null = null;
  for (const { asked, feedback } of asks)
    if (feedback.outcome === 'checking') next = Math.min(next ?? Infinity, feedbackDeadline(asked));
  return next;
}

// Plans `due` for `deadline` (milliseconds since 1970; null: nothing is
// planned) with `later(run, ms)`, and returns what cancels it.
export function wakeAt(
  deadline: number | null,
  now: number,
  later: (run: () => void, ms: number) => () => void,
  due: () => void,
): () => void {
  return deadline === null ? () => {} : later(due, Math.max(0, deadline - now));
}

function laterByTimer(run: () => void, ms: number): () => void {
  const timer = setTimeout(run, ms);
  return () => clearTimeout(timer);
}

// Draws the view again when the earliest deadline of its commands still
// checking passes (`asks`: what each tells now), so a command its device
// never confirms turns "not confirmed" without waiting for a push. The view
// reads the time (Date.now()) as it draws.
export function useFeedbackWake(asks: { asked: Asked; feedback: Feedback }[]): void {
  const [tick, setTick] = useState(0);
  const next = nextFeedbackDeadline(asks);
  // Planned again after each wake too: a timer a moment early finds the
  // same deadline still ahead.
  useEffect(() => wakeAt(next, Date.now(), laterByTimer, () => setTick(tick + 1)), [next, tick]);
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
// was sent, how it settled (`feedback`; null while there is none to tell).
export function commandNote(outcome: CommandOutcome, feedback: Feedback | null): CommandNote {
  if (feedback?.outcome === 'confirmed')
    return { word: 'Confirmed', text: `The device reports ${feedback.reported}.`, error: false };
  if (feedback?.outcome === 'unconfirmed')
    return {
      word: 'Sent, not confirmed',
      text: feedback.reported === null ? '' : `The device reports ${feedback.reported}.`,
      error: false,
    };
  const word = outcome.status ? (STATUS_TEXT[outcome.status] ?? choiceText(outcome.status)) : '';
  return { word, text: outcome.text, error: outcome.error };
}
