// The activity list as the snapshot carries it (newest first, one entry per
// device command that reached a result), in words. A command that was sent
// ("adapter_acknowledged") reads as the application settled it (the
// snapshot's "sentCommands", kept across restarts, feedback.ts):
// "Confirmed", "Sent, not confirmed", or "Sent" while it is being checked
// and once settled by its answer (a press nothing reports); the page keeps
// no clock of its own. An entry the application does not know
// reads as stored. The stored entries keep their status.
import { nameOr } from '../../bridge/names';
import { labelOf } from '../../shared/tiles/controls';
import { type Feedback, settledFeedback } from '../../shared/tiles/feedback';
import { dateTimeText } from '../../shared/text';

export interface ActivityLine {
  key: string;
  name: string;
  action: string;
  status: string;
  failed: boolean;
  when: string;
  at: number | null;
}

const SETTLED: Record<Feedback['outcome'], string> = {
  checking: 'Sent',
  confirmed: 'Confirmed',
  unconfirmed: 'Sent, not confirmed',
  answered: 'Sent',
  settled: 'Sent',
};

// How the application settled a sent command (`sent`: the snapshot's
// "sentCommands"); null for any other entry and for one it does not know.
function settledOf(entry: Record<string, unknown>, sent: unknown): Feedback | null {
  if (entry.status !== 'adapter_acknowledged' || typeof entry.id !== 'string') return null;
  return settledFeedback(sent, entry.id);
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
// that are not objects are left out. `sent`: the snapshot's "sentCommands".
export function activityLines(items: unknown, locale?: string, sent?: unknown): ActivityLine[] {
  if (!Array.isArray(items)) return [];
  const lines: ActivityLine[] = [];
  items.forEach((item, index) => {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) return;
    const entry = item as Record<string, unknown>;
    const at = typeof entry.at === 'number' && Number.isFinite(entry.at) ? entry.at : null;
    const settled = settledOf(entry, sent);
    lines.push({
      key: `${index}:${typeof entry.id === 'string' ? entry.id : ''}`,
      name: nameOr(entry.name, 'Device'),
      action: typeof entry.action === 'string' && entry.action ? labelOf(entry.action) : 'Command',
      status: settled ? SETTLED[settled.outcome] : activityStatus(entry.status),
      failed: entry.status === 'failed',
      when: dateTimeText(at, locale),
      at,
    });
  });
  return lines;
}
