// The activity list as the snapshot carries it (newest first, one entry per
// device command that reached a result), in words. A command that was sent
// ("adapter_acknowledged") reads as the application settled it on what its
// device reported after it was sent (the snapshot's "sentCommands", kept
// across restarts, feedback.ts): "Confirmed", or "Sent, not confirmed";
// "Sent" while it is being checked, until its time runs out. An entry the
// application does not know reads as stored. The stored entries keep their
// status.
import { labelOf } from '../../shared/tiles/controls';
import { type Asked, type Feedback, settledFeedback } from '../../shared/tiles/feedback';
import { dateTimeText } from '../../shared/text';

export interface ActivityLine {
  key: string;
  name: string;
  action: string;
  status: string;
  failed: boolean;
  when: string;
  at: number | null;
  // For a command that was sent and that the application knows: how it
  // settled.
  told?: { asked: Asked; feedback: Feedback };
}

// What settles the lines: the snapshot's "sentCommands" and the time
// (milliseconds since 1970).
export interface ActivityFeedback {
  sent: unknown;
  now: number;
}

const SETTLED: Record<Feedback['outcome'], string> = {
  checking: 'Sent',
  confirmed: 'Confirmed',
  unconfirmed: 'Sent, not confirmed',
};

// How a sent command settled, with what wakes its line when its time runs
// out (its answer's time is the entry's "at"); undefined for any other entry
// and for one the application does not know.
function toldOf(
  entry: Record<string, unknown>,
  at: number | null,
  feedback: ActivityFeedback,
): { asked: Asked; feedback: Feedback } | undefined {
  if (entry.status !== 'adapter_acknowledged' || at === null || typeof entry.id !== 'string') return undefined;
  const settled = settledFeedback(feedback.sent, entry.id, at * 1000, feedback.now);
  if (!settled) return undefined;
  const action = typeof entry.action === 'string' ? entry.action : '';
  return { asked: { deviceId: '', action, value: null, at: at * 1000 }, feedback: settled };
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
    const told = feedback ? toldOf(entry, at, feedback) : undefined;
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
