// A switch's schedules: the add form's rules ("schedules.add" takes a daily
// time "HH:MM" or a timer of 1 to 1440 minutes, and the state to set), and
// how a stored schedule reads.
import type { ScheduleItem, ScheduleParams } from '../../bridge/methods';

// A moment (seconds since 1970) as schedules show it: the desktop's date,
// and the time on the 24-hour clock the daily times use ("07:30"), so a
// timer's time never reads "7:30 PM" beside them.
export function scheduleTime(seconds: unknown, locale?: string): string {
  if (typeof seconds !== 'number' || !Number.isFinite(seconds) || seconds <= 0) return '';
  const at = new Date(seconds * 1000);
  const date = at.toLocaleDateString(locale, { dateStyle: 'medium' });
  const time = at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
  return `${date}, ${time}`;
}

export interface ScheduleForm {
  mode: 'daily' | 'timer';
  time: string; // "HH:MM", from a time field
  minutes: string; // as typed
  power: boolean;
}

export const NEW_SCHEDULE: ScheduleForm = { mode: 'daily', time: '07:00', minutes: '30', power: true };

export const TIME_RULE = 'Choose a time of day.';
export const MINUTES_RULE = 'Enter a whole number of minutes from 1 to 1440.';
export const MAX_MINUTES = 1440;

export type ScheduleOutcome =
  | { params: ScheduleParams; problem?: undefined }
  | { problem: { field: 'time' | 'minutes'; text: string }; params?: undefined };

// The parameters of "schedules.add" for the form; only the chosen one of the
// daily time and the timer is sent (a daily time wins on the native side).
export function scheduleParams(deviceId: string, form: ScheduleForm): ScheduleOutcome {
  if (form.mode === 'daily') {
    const time = /^([01]\d|2[0-3]):([0-5]\d)(:[0-5]\d(\.\d+)?)?$/.exec(form.time.trim());
    if (!time) return { problem: { field: 'time', text: TIME_RULE } };
    return { params: { deviceId, power: form.power, daily: `${time[1]}:${time[2]}` } };
  }
  const typed = form.minutes.trim();
  const minutes = /^\d+$/.test(typed) ? Number(typed) : NaN;
  if (!Number.isInteger(minutes) || minutes < 1 || minutes > MAX_MINUTES) {
    return { problem: { field: 'minutes', text: MINUTES_RULE } };
  }
  return { params: { deviceId, power: form.power, minutes } };
}

const STATUS_TEXT: Record<string, string> = {
  scheduled: 'Scheduled',
  executing: 'Running now',
  missed: 'Missed',
  failed: 'Failed',
  adapter_acknowledged: 'Done',
  outcome_unknown: 'Sent, not confirmed',
};

export function statusText(status: unknown): string {
  if (typeof status !== 'string' || !status) return 'Unknown';
  return STATUS_TEXT[status] ?? status[0].toUpperCase() + status.slice(1).replace(/_/g, ' ');
}

// Whether the schedule still waits to run (the native side's active ones).
export function isActive(item: ScheduleItem): boolean {
  return item.status === 'scheduled' || item.status === 'executing';
}

export interface ScheduleLine {
  id: string;
  what: string; // "Turn on every day at 07:30", "Turn off once, …"
  status: string;
  last: string; // the last run's outcome and time, or ""
  active: boolean;
}

// How one stored schedule reads; items without an id cannot be removed and
// are left out.
export function scheduleLine(item: ScheduleItem, locale?: string): ScheduleLine | null {
  if (typeof item.id !== 'string' || !item.id) return null;
  const action = item.power === true ? 'Turn on' : item.power === false ? 'Turn off' : 'Switch';
  const when =
    typeof item.daily === 'string'
      ? `every day at ${item.daily}`
      : scheduleTime(item.at, locale)
        ? `once, ${scheduleTime(item.at, locale)}`
        : 'once';
  const last = typeof item.lastResult === 'string' ? statusText(item.lastResult) : '';
  const lastAt = scheduleTime(item.lastAt, locale);
  return {
    id: item.id,
    what: `${action} ${when}`,
    status: statusText(item.status),
    last: last ? `Last run: ${last}${lastAt ? `, ${lastAt}` : ''}` : '',
    active: isActive(item),
  };
}

// The waiting schedules first, by their next run; then the finished ones.
export function scheduleLines(items: unknown, locale?: string): ScheduleLine[] {
  if (!Array.isArray(items)) return [];
  const objects = items.filter(
    (i): i is ScheduleItem => typeof i === 'object' && i !== null && !Array.isArray(i),
  );
  const at = (i: ScheduleItem) => (typeof i.at === 'number' ? i.at : Infinity);
  const ordered = [...objects].sort((a, b) => Number(isActive(b)) - Number(isActive(a)) || at(a) - at(b));
  return ordered.map((item) => scheduleLine(item, locale)).filter((line): line is ScheduleLine => line !== null);
}
