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
// scenes read; and each device record's own "sentCommands", which every
// tile of the device reads (recordCommands): each command from the moment
// the application accepts it ("sending") until it settles and 30 s more,
// and the latest to each control whatever its outcome, so that only that
// device's record changes as one is sent or settles.
//
// A tile shows each of its controls and its note from that record alone
// (tileCommands): each control the value its own latest command asked,
// marked as not yet reported, while that command is being sent or checked,
// and what the device reports once it settled (shownValue); the note tells
// the latest command of all (tileNote). So the main window, the quick
// panel, a device's controls in Devices and the room view show the same,
// also when made anew; only the view that sent a command shows it for the
// moment before a state tells it (OwnCommand).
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
// was checked; once the device reports otherwise (a switch at the wall,
// another client), the application no longer tells that command in the
// device's record, so no note contradicts the state the tile shows.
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

// One command as a device's record tells it (its "sentCommands" entry,
// app/model/home_model.h): its place in the order the application accepted
// commands, the control it asked (`action`) and the value asked; how it
// stands: "sending" until its answer, then, once sent, "checking" or how it
// settled, and "failed" when it was not sent (`status`: the answer's,
// "failed" or "outcome_unknown"); and the answer's words (`message`) while
// they are what its note tells.
export type TileCommandOutcome = 'sending' | 'checking' | 'confirmed' | 'unconfirmed' | 'answered' | 'failed';

export interface TileCommand {
  requestId: string;
  order: number;
  action: string;
  value: unknown;
  outcome: TileCommandOutcome;
  // As the record tells it: absent when the device reported nothing.
  entry: Record<string, unknown>;
  status: string;
  message: string;
}

const OUTCOMES: readonly string[] = ['sending', 'checking', 'confirmed', 'unconfirmed', 'answered', 'failed'];

// The commands `device`'s record tells, oldest first; an entry of another
// shape is left out.
export function recordCommands(device: DeviceRecord): TileCommand[] {
  const told = objectOr(device.sentCommands);
  const commands: TileCommand[] = [];
  for (const [requestId, entry] of Object.entries(told)) {
    if (!isObject(entry)) continue;
    const { order, action, outcome } = entry;
    if (typeof order !== 'number' || !Number.isFinite(order) || typeof action !== 'string') continue;
    if (typeof outcome !== 'string' || !OUTCOMES.includes(outcome)) continue;
    commands.push({
      requestId,
      order,
      action,
      value: entry.value,
      outcome: outcome as TileCommandOutcome,
      entry,
      status: typeof entry.status === 'string' ? entry.status : 'outcome_unknown',
      message: typeof entry.message === 'string' ? entry.message : '',
    });
  }
  return commands.sort((a, b) => a.order - b.order);
}

// The tile's own command while no state has told it yet: the view that
// sends a command shows it from the press on, until the device's record
// carries it; once its answer came (`answer`, with the page's state then,
// `answeredIn`), only until a state made after the answer reached the page
// (every such state carries it: the host hands a page every state it made
// before an answer ahead of that answer). A command refused outright
// (`answer.status` empty) is no command: the tile drops it.
export interface OwnCommand {
  requestId: string;
  action: string;
  value: unknown;
  answer?: CommandOutcome;
  answeredIn?: unknown;
}

// Whether the tile still shows `own` beside `device`'s record, the page
// holding `state`.
export function showsOwn(device: DeviceRecord, own: OwnCommand | null, state: unknown): own is OwnCommand {
  if (!own || hasOwn(objectOr(device.sentCommands), own.requestId)) return false;
  return own.answer === undefined || state === own.answeredIn;
}

// What a tile's commands are: the latest to each control, by action, and
// the latest of all, which its note tells. The device's record decides
// them, so every view of the device, made anew or in another window, shows
// the same; the tile's own command (`own`, the page holding `state`) is
// the latest while no state tells it yet (showsOwn).
export interface TileCommands {
  byAction: Map<string, TileCommand>;
  latest: TileCommand | null;
  // The request id of the latest the record tells.
  recorded: string | null;
}

export function tileCommands(device: DeviceRecord, own: OwnCommand | null = null, state?: unknown): TileCommands {
  const commands = recordCommands(device);
  const recorded = commands.at(-1)?.requestId ?? null;
  if (showsOwn(device, own, state)) {
    const { answer } = own;
    const sent = answer?.status === 'adapter_acknowledged';
    commands.push({
      requestId: own.requestId,
      order: Infinity,
      action: own.action,
      value: own.value,
      outcome: !answer ? 'sending' : sent ? 'checking' : 'failed',
      entry: {},
      status: answer?.status ?? '',
      message: answer?.text ?? '',
    });
  }
  const byAction = new Map<string, TileCommand>();
  for (const command of commands) byAction.set(command.action, command);
  return { byAction, latest: commands.at(-1) ?? null, recorded };
}

// Whether `command` is still under way: being sent, or sent and being
// checked.
export const underWay = (command: TileCommand | null | undefined): boolean =>
  command?.outcome === 'sending' || command?.outcome === 'checking';

// What a tile says of its latest command (`command`, of `device`): nothing
// while it is being sent; one that was not sent, its answer ("Failed — The
// bridge refused."); one sent, its answer while it is checked and when it
// was settled by its answer, then how it settled (commandNote).
export function tileNote(device: DeviceRecord, command: TileCommand | null): CommandNote | null {
  if (!command || command.outcome === 'sending') return null;
  if (command.outcome === 'failed')
    return commandNote({ status: command.status, text: command.message, error: command.status === 'failed' }, null);
  const answer = { status: 'adapter_acknowledged', text: command.message, error: false };
  if (command.outcome === 'checking') return commandNote(answer, { outcome: 'checking' });
  return commandNote(answer, settledFeedback({ [command.requestId]: command.entry }, command.requestId, device, command.action));
}

// What a tile's status line says: the note of its latest command (`note`,
// of `latest`), and, for a device that cannot be used, why (`why`: its
// record's sentence, statusLine) while no note stands there. Once the
// device cannot be used, why takes the line over the note of a command that
// has ended however it ended (a refusal of a press too): that note tells of
// a moment before, and the line is the one place a narrow tile has room to
// say why. A command still being sent or checked keeps its note. Null: the
// line is empty.
export function lineNote(note: CommandNote | null, latest: TileCommand | null, why: string): CommandNote | null {
  if (why && (!note || !underWay(latest))) return { word: '', text: why, error: false };
  return note;
}

// What the tile's `control` shows: while its own latest command (`command`)
// is being sent or checked, the value asked, marked as not yet reported
// (`unconfirmed`) until that command settles, whatever the device reports
// meanwhile, so the mark and the note change together; and `pending` while
// it is being sent. Once it settled, whatever the outcome, or when it was
// not sent, what the device reports. Commands to the device's other
// controls change nothing here.
export function shownValue(
  control: { action: string; value: unknown },
  command: TileCommand | null | undefined,
): { value: unknown; unconfirmed: boolean; pending: boolean } {
  if (command?.action !== control.action || !underWay(command))
    return { value: control.value, unconfirmed: false, pending: false };
  return { value: command.value, unconfirmed: true, pending: command.outcome === 'sending' };
}
