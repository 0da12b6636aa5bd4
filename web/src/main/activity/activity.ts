// The activity list as the snapshot carries it (newest first, one entry per
// device command that reached a result), in words. A command that was sent
// ("adapter_acknowledged") settles on what its device then reports
// (feedback.ts): "Confirmed", or "Sent, not confirmed"; "Sent" while it is
// being checked. What it asked comes from the snapshot's "sentCommands"
// (request id to "deviceId", "action", "value" and "before", the device's
// state when the command began), which the application
// keeps for its recent commands while it runs; an entry it no longer knows
// stays "Sent". The stored entries keep their status.
import { isObject } from '../../bridge/bridge';
import type { DeviceRecord } from '../../bridge/methods';
import { labelOf } from '../../shared/tiles/controls';
import { type Asked, type Feedback, feedbackOf, stateText } from '../../shared/tiles/feedback';
import { dateTimeText } from '../../shared/text';

export interface ActivityLine {
  key: string;
  name: string;
  action: string;
  status: string;
  failed: boolean;
  when: string;
  at: number | null;
  // For a command that was sent and whose ask is known: what its device
  // tells of it.
  told?: { asked: Asked; feedback: Feedback };
}

// What settles the lines: the snapshot's "sentCommands", the devices, and
// the time (milliseconds since 1970).
export interface ActivityFeedback {
  sent: unknown;
  devices: Map<string, DeviceRecord>;
  now: number;
}

const SETTLED: Record<Feedback['outcome'], string> = {
  checking: 'Sent',
  confirmed: 'Confirmed',
  unconfirmed: 'Sent, not confirmed',
};

// What a sent command asked, from "sentCommands", with its answer's time
// (the entry's "at"); null for any other entry.
function askedOf(entry: Record<string, unknown>, at: number | null, sent: unknown): Asked | null {
  if (entry.status !== 'adapter_acknowledged' || at === null || typeof entry.id !== 'string') return null;
  const known = isObject(sent) && Object.prototype.hasOwnProperty.call(sent, entry.id) ? sent[entry.id] : undefined;
  if (!isObject(known) || typeof known.deviceId !== 'string' || typeof known.action !== 'string' || !('value' in known))
    return null;
  const asked: Asked = { deviceId: known.deviceId, action: known.action, value: known.value, at: at * 1000 };
  if ('before' in known) asked.before = stateText(known.before);
  return asked;
}

const STATUS: Record<string, string> = {
  adapter_acknowledged: 'Sent',
  failed: 'Failed',
  outcome_unknown: 'Not confirmed',
  missed: 'Missed',
};

export function activityStatus(status: unknown): string {
  if (typeof status !== 'string' || !status) return 'Not confirmed';
  return STATUS[status] ?? status[0].toUpperCase() + status.slice(1).replace(/_/g, ' ');
}

// The entries in the order given (the native list is newest first); entries
// that are not objects are left out.
export function activityLines(items: unknown, locale?: string, feedback?: ActivityFeedback): ActivityLine[] {
  if (!Array.isArray(items)) return [];
  const lines: ActivityLine[] = [];
  items.forEach((item, index) => {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) return;
    const entry = item as Record<string, unknown>;
    const at = typeof entry.at === 'number' && Number.isFinite(entry.at) ? entry.at : null;
    const asked = feedback ? askedOf(entry, at, feedback.sent) : null;
    const told = asked && feedback ? { asked, feedback: feedbackOf(asked, feedback.devices.get(asked.deviceId), feedback.now) } : undefined;
    lines.push({
      key: `${index}:${typeof entry.id === 'string' ? entry.id : ''}`,
      name: typeof entry.name === 'string' && entry.name ? entry.name : 'Device',
      action: typeof entry.action === 'string' && entry.action ? labelOf(entry.action) : 'Command',
      status: told ? SETTLED[told.feedback.outcome] : activityStatus(entry.status),
      failed: entry.status === 'failed',
      when: dateTimeText(at, locale),
      at,
      ...(told ? { told } : {}),
    });
  });
  return lines;
}
