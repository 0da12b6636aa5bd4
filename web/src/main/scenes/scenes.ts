// Groups and scenes without a page: which devices a group or a scene can
// take and why not (shown before saving, by the rules the native side
// applies), the settings a scene would capture, the forms' limits, and each
// member's result after a run.
import { isObject } from '../../bridge/bridge';
import type { CapabilityDescriptor, DeviceRecord } from '../../bridge/methods';
import { collator, type DeviceLookup, deviceName } from '../../state/store';
import { choiceLabels, type ControlKind, labelOf, valueFits, valueText } from '../../shared/tiles/controls';
import { settledFeedback } from '../../shared/tiles/feedback';
import { nameProblem } from '../../shared/text';
import { scenesOf, type SceneRecord } from '../../shared/scenes';

export { scenesOf, type SceneRecord };

export const GROUP_MEMBERS = { min: 2, max: 23 };
export const SCENE_MEMBERS = { min: 1, max: 23 };
export const NAME_LIMIT = 50;

const GROUP_KINDS = ['light', 'switch', 'climate', 'media'];
const MECHANICAL = /motor|pump|gate|lock|washer/i;

// Why a device cannot join a group, or null when it can.
export function groupIneligibility(device: DeviceRecord): string | null {
  if (device.enabled !== true) return 'Not enabled in Orvello';
  if (device.excluded === true) return 'Excluded from the home';
  if (!isObject(device.capabilities) || !('power' in device.capabilities)) return 'Has no power control';
  if (!GROUP_KINDS.includes(String(device.kind))) return 'Not a light, switch, climate or entertainment device';
  if (MECHANICAL.test(typeof device.name === 'string' ? device.name : ''))
    return 'Its name suggests a motor, pump, gate, lock or washer';
  return null;
}

// Why a device cannot be captured in a scene, or null when it can.
export function sceneIneligibility(device: DeviceRecord): string | null {
  if (device.available !== true) return 'Not available';
  if (device.enabled !== true) return 'Not enabled in Orvello';
  if (device.excluded === true) return 'Excluded from the home';
  if (!capturedSettings(device).length) return 'Reports no settings to capture';
  return null;
}

export interface Setting {
  action: string;
  value: unknown;
  text: string;
}

// The settings a scene captures from the device now: each control's current
// value (or its descriptor's), when the control takes it.
export function capturedSettings(device: DeviceRecord): Setting[] {
  const controls = isObject(device.capabilities) ? device.capabilities : {};
  const state = isObject(device.state) ? device.state : {};
  const settings: Setting[] = [];
  for (const [action, descriptor] of Object.entries(controls)) {
    if (!isObject(descriptor)) return [];
    const value = action in state ? state[action] : descriptor.value;
    if (value === undefined || !valueFits(descriptor as CapabilityDescriptor, value)) continue;
    const unit = typeof descriptor.unit === 'string' ? descriptor.unit : '';
    const step = typeof descriptor.step === 'number' ? descriptor.step : 1;
    const kind: ControlKind = descriptor.type === 'enum' ? 'choice' : descriptor.type === 'number' ? 'slider' : 'switch';
    const labels = choiceLabels(descriptor);
    settings.push({ action, value, text: `${labelOf(action)} ${valueText({ kind, unit, step, labels }, value)}` });
  }
  return settings;
}

export interface Candidate {
  device: DeviceRecord;
  name: string;
  reason: string | null;
}

// Every device of the home (not excluded) with whether it can be chosen:
// the ones that can first, each part in name order.
export function candidates(devices: DeviceRecord[], rule: (device: DeviceRecord) => string | null): Candidate[] {
  return devices
    .filter((device) => device.excluded !== true)
    .map((device) => ({ device, name: deviceName(device), reason: rule(device) }))
    .sort(
      (a, b) =>
        Number(a.reason !== null) - Number(b.reason !== null) ||
        collator.compare(a.name, b.name) ||
        a.device.id.localeCompare(b.device.id),
    );
}

// What keeps the form from being saved, or null: a name of `what` ("group
// name", "scene name") by the rule of names within 50 characters, and the
// allowed number of chosen devices, every one eligible.
export function formProblem(
  name: string,
  what: string,
  members: string[],
  limits: { min: number; max: number },
  eligible: (id: string) => boolean,
): string | null {
  const named = nameProblem(name, what, false, NAME_LIMIT);
  if (named) return named;
  if (members.length < limits.min || members.length > limits.max)
    return limits.min === 1
      ? `Choose 1 to ${limits.max} devices.`
      : `Choose ${limits.min} to ${limits.max} devices.`;
  if (new Set(members).size !== members.length) return 'Choose each device once.';
  if (!members.every(eligible)) return 'Some chosen devices cannot be part of it now.';
  return null;
}

export interface GroupRecord {
  id: string;
  name: string;
  members: string[];
}

export function groupsOf(home: Record<string, unknown>): GroupRecord[] {
  const list = Array.isArray(home.groups) ? home.groups : [];
  return list.filter(
    (group): group is GroupRecord =>
      isObject(group) &&
      typeof group.id === 'string' &&
      typeof group.name === 'string' &&
      Array.isArray(group.members) &&
      group.members.every((member) => typeof member === 'string'),
  );
}

export interface MemberResult {
  name: string;
  // "done": confirmed (or an answer that needs no check); "checking": sent,
  // and the application is still checking it; "unconfirmed": it was not
  // confirmed; "failed".
  outcome: 'done' | 'checking' | 'unconfirmed' | 'failed';
  text: string;
  // What the run asked of the device, when known, and the request id of
  // its command: the line settles as the application settles that command.
  deviceId?: string;
  asked?: { action: string; value: unknown };
  requestId?: string;
}

const OUTCOME_TEXT = {
  done: 'Done',
  checking: 'Request sent; checking device feedback.',
  unconfirmed: 'Sent, not confirmed',
  failed: 'Failed',
};

// Each member's (or step's) result of a run, in order, named by its device
// (and the step's setting, `details`). `ids` are the device ids in the order
// the run sent them, `asked` what each was asked to do. A command that was
// sent ("adapter_acknowledged") is being checked until the application
// settles it (settledResults).
export function memberResults(
  answer: unknown,
  ids: string[],
  names: DeviceLookup,
  details: string[] = [],
  asked: ({ action: string; value: unknown } | undefined)[] = [],
): MemberResult[] {
  const results = isObject(answer) && Array.isArray(answer.results) ? answer.results : [];
  return ids.map((id, index) => {
    const device = names.get(id);
    const name = (device ? deviceName(device) : 'A removed device') + (details[index] ? ` · ${details[index]}` : '');
    const result = results[index];
    if (!isObject(result)) return { name, outcome: 'failed', text: 'No result came back for this device.' };
    const status = typeof result.status === 'string' ? result.status : '';
    const message = typeof result.message === 'string' ? result.message : '';
    const outcome =
      status === 'failed'
        ? 'failed'
        : status === 'outcome_unknown'
          ? 'unconfirmed'
          : status === 'adapter_acknowledged'
            ? 'checking'
            : 'done';
    const requestId = typeof result.requestId === 'string' ? result.requestId : undefined;
    return { name, outcome, text: message || OUTCOME_TEXT[outcome], deviceId: id, asked: asked[index], requestId };
  });
}

// The run's lines as the application settled their commands (`sent`: the
// snapshot's "sentCommands"; feedback.ts): a line being checked is done once
// its command is confirmed, showing the value its device reported ("Off",
// "40%"), and not confirmed once the application says so, showing what the
// device reported instead ("Reported On") or "Sent, not confirmed"; one
// settled by its answer (a press nothing reports) is done with the answer's
// own message. Until
// then, and for a command the application does not (yet) tell of, it keeps
// the command's own answer ("Request sent; checking device feedback."). A
// settled line stays so, whatever later commands do to the device. Lines
// not being checked are left as they are.
export function settledResults(
  results: MemberResult[],
  devices: DeviceLookup,
  sent: unknown,
): MemberResult[] {
  return results.map((result) => {
    if (result.outcome !== 'checking' || !result.requestId) return result;
    const device = result.deviceId === undefined ? undefined : devices.get(result.deviceId);
    const feedback = settledFeedback(sent, result.requestId, device, result.asked?.action);
    if (feedback?.outcome === 'confirmed') return { ...result, outcome: 'done', text: feedback.reported };
    if (feedback?.outcome === 'answered')
      return { ...result, outcome: 'done', text: result.text === OUTCOME_TEXT.checking ? OUTCOME_TEXT.done : result.text };
    if (feedback?.outcome === 'unconfirmed')
      return {
        ...result,
        outcome: 'unconfirmed',
        text: feedback.reported === null ? OUTCOME_TEXT.unconfirmed : `Reported ${feedback.reported}`,
      };
    return result;
  });
}

// One line for a run, counting what is done, what is still being checked,
// what was not confirmed and what failed: "2 of 3 done, 1 being checked".
export function resultSummary(results: MemberResult[]): string {
  const count = (outcome: MemberResult['outcome']) => results.filter((r) => r.outcome === outcome).length;
  const parts = [`${count('done')} of ${results.length} done`];
  if (count('checking')) parts.push(`${count('checking')} being checked`);
  if (count('unconfirmed')) parts.push(`${count('unconfirmed')} not confirmed`);
  if (count('failed')) parts.push(`${count('failed')} failed`);
  return parts.join(', ');
}

// A run's lines as its card shows them, from the run's answer on
// (memberResults): a line still being checked is read from the snapshot's
// "sentCommands" each time the card is shown, and a line once shown settled
// stays so, whatever later "sentCommands" say or leave out (they tell only
// the application's recent commands).
export class RunLines {
  private lines: MemberResult[];

  constructor(lines: MemberResult[]) {
    this.lines = lines;
  }

  // The lines to show now (`sent`: the snapshot's "sentCommands").
  shown(devices: DeviceLookup, sent: unknown): MemberResult[] {
    this.lines = settledResults(this.lines, devices, sent);
    return this.lines;
  }
}
