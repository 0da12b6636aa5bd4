// The pages' icons: SVG drawn in the bundle (no icon font, nothing fetched).
// 24×24, stroked in the text colour; decorative unless given a label.
const PATHS: Record<string, string> = {
  overview: 'M4 4h7v7H4zM13 4h7v4h-7zM13 10h7v10h-7zM4 13h7v7H4z',
  cameras: 'M3 7h12v10H3zM15 10l6-3v10l-6-3',
  devices: 'M9 2h6v4H9zM7 6h10l-1 9H8zM10 15v6M14 15v6',
  rooms: 'M3 11l9-7 9 7M5 10v10h14V10M10 20v-6h4v6',
  scenes: 'M12 3l2.5 5.5L20 9l-4 4 1 6-5-3-5 3 1-6-4-4 5.5-.5z',
  recordings: 'M12 12m-8 0a8 8 0 1 0 16 0a8 8 0 1 0-16 0M12 12m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0',
  connections: 'M9 15l6-6M7 13l-2 2a3 3 0 0 0 4 4l2-2M17 11l2-2a3 3 0 0 0-4-4l-2 2',
  settings:
    'M12 9a3 3 0 1 0 0 6a3 3 0 1 0 0-6M19 12l2-1-1-3-2 .3-1.3-1.3.3-2-3-1-1 2h-2l-1-2-3 1 .3 2L6.3 7.3 4.3 7l-1 3 2 1v2l-2 1 1 3 2-.3 1.3 1.3-.3 2 3 1 1-2h2l1 2 3-1-.3-2 1.3-1.3 2 .3 1-3-2-1z',
  activity: 'M3 12h4l3-8 4 16 3-8h4',
  discovery: 'M12 12m-9 0a9 9 0 1 0 18 0a9 9 0 1 0-18 0M15.5 8.5l-2 5-5 2 2-5z',
  sidebar: 'M3 4h18v16H3zM9 4v16',
  power: 'M12 3v8M6.3 6.3a8 8 0 1 0 11.4 0',
  warning: 'M12 3l10 18H2zM12 10v5M12 18v.5',
  close: 'M6 6l12 12M18 6L6 18',
  more: 'M5 12h.01M12 12h.01M19 12h.01',
  hide: 'M3 3l18 18M10.6 10.6a2 2 0 0 0 2.8 2.8M9.9 5.1A10 10 0 0 1 22 12a16 16 0 0 1-3 3.9M6.6 6.6A16 16 0 0 0 2 12s3.5 7 10 7a9.7 9.7 0 0 0 5.4-1.6',
  show: 'M2 12s3.5-7 10-7 10 7 10 7-3.5 7-10 7S2 12 2 12zM12 12m-3 0a3 3 0 1 0 6 0a3 3 0 1 0-6 0',
  minimize: 'M5 19h14',
  maximize: 'M4 4h16v16H4z',
  restore: 'M8 8h12v12H8zM4 16V4h12',
  arrange: 'M12 2v20M2 12h20M12 2l-3 3M12 2l3 3M12 22l-3-3M12 22l3-3M2 12l3-3M2 12l3 3M22 12l-3-3M22 12l-3 3',
  check: 'M5 12l5 5 9-10',
  light: 'M9 18h6M10 21h4M12 3a6 6 0 0 0-4 10.5c.7.7 1 1.5 1 2.5h6c0-1 .3-1.8 1-2.5A6 6 0 0 0 12 3',
  climate: 'M12 3v12M12 15a3 3 0 1 0 .01 0M15 6h3M15 10h3',
  sensor: 'M10 4a2 2 0 0 1 4 0v10a4 4 0 1 1-4 0z',
  switch: 'M7 7h10a5 5 0 0 1 0 10H7A5 5 0 0 1 7 7M16 12m-2.5 0a2.5 2.5 0 1 0 5 0a2.5 2.5 0 1 0-5 0',
  media: 'M3 5h18v12H3zM8 21h8M12 17v4',
};

export type IconName = keyof typeof PATHS;

export function Icon({ name, label, size = 20 }: { name: IconName | string; label?: string; size?: number }) {
  const path = PATHS[name] ?? PATHS.devices;
  return (
    <svg
      class="icon"
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      stroke-width="1.8"
      stroke-linecap="round"
      stroke-linejoin="round"
      role={label ? 'img' : undefined}
      aria-label={label}
      aria-hidden={label ? undefined : 'true'}
      focusable="false"
    >
      <path d={path} />
    </svg>
  );
}

export function kindIcon(kind: unknown): IconName {
  switch (kind) {
    case 'light':
      return 'light';
    case 'climate':
      return 'climate';
    case 'sensor':
      return 'sensor';
    case 'switch':
      return 'switch';
    case 'media':
      return 'media';
    default:
      return 'devices';
  }
}
