import type { Section } from '../state/store';

export const SECTION_ENTRIES: { id: Section; label: string; icon: string }[] = [
  { id: 'overview', label: 'Overview', icon: 'overview' },
  { id: 'cameras', label: 'Cameras', icon: 'cameras' },
  { id: 'devices', label: 'Devices', icon: 'devices' },
  { id: 'rooms', label: 'Rooms', icon: 'rooms' },
  { id: 'scenes', label: 'Scenes', icon: 'scenes' },
  { id: 'recordings', label: 'Recordings', icon: 'recordings' },
  { id: 'connections', label: 'Connections', icon: 'connections' },
  { id: 'settings', label: 'Settings', icon: 'settings' },
  { id: 'activity', label: 'Activity', icon: 'activity' },
  { id: 'discovery', label: 'Discovery', icon: 'discovery' },
];

export function sectionLabel(id: Section): string {
  return SECTION_ENTRIES.find((entry) => entry.id === id)?.label ?? id;
}
