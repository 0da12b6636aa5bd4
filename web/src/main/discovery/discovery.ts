// The public broadcast catalogue as the Discovery picker reads it: entries
// with a text id and name, where and by whom; one to four are opened.
import { isObject } from '../../bridge/bridge';
import { nameOr } from '../../bridge/names';

export interface Broadcast {
  id: string;
  name: string;
  location: string;
  operator: string;
}

export const MAX_OPEN = 4;

// The catalogue's entries, or null when it is not a list of entries.
export function broadcastsOf(value: unknown): Broadcast[] | null {
  if (!Array.isArray(value) || !value.every(isObject)) return null;
  const text = (item: Record<string, unknown>, key: string) => (typeof item[key] === 'string' ? item[key] : '');
  const seen = new Set<string>();
  const found: Broadcast[] = [];
  for (const item of value as Record<string, unknown>[]) {
    const id = text(item, 'id');
    if (!id || seen.has(id)) continue;
    seen.add(id);
    found.push({ id, name: nameOr(item.name, id), location: text(item, 'location'), operator: text(item, 'operator') });
  }
  return found;
}
