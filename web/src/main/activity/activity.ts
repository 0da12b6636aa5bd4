// The activity list as the snapshot carries it (newest first, one entry per
// device command that reached a result), in words.
import { labelOf } from '../../shared/tiles/controls';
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
export function activityLines(items: unknown, locale?: string): ActivityLine[] {
  if (!Array.isArray(items)) return [];
  const lines: ActivityLine[] = [];
  items.forEach((item, index) => {
    if (typeof item !== 'object' || item === null || Array.isArray(item)) return;
    const entry = item as Record<string, unknown>;
    const at = typeof entry.at === 'number' && Number.isFinite(entry.at) ? entry.at : null;
    lines.push({
      key: `${index}:${typeof entry.id === 'string' ? entry.id : ''}`,
      name: typeof entry.name === 'string' && entry.name ? entry.name : 'Device',
      action: typeof entry.action === 'string' && entry.action ? labelOf(entry.action) : 'Command',
      status: activityStatus(entry.status),
      failed: entry.status === 'failed',
      when: dateTimeText(at, locale),
      at,
    });
  });
  return lines;
}
