// The types of the native side's answers and of the parameters the pages
// send, for the methods the pages use. Every other method name still goes
// through call() with an untyped parameter object.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface CapabilityDescriptor {
  type?: string;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  choices?: string[];
  requiresConfirmation?: boolean;
  [key: string]: unknown;
}

// A decorated device (or camera) record: the provider's record with the
// user's settings laid over it and the busy flag.
export interface DeviceRecord {
  id: string;
  name?: string;
  room?: string;
  kind?: string;
  provider?: string;
  available?: boolean;
  enabled?: boolean;
  favourite?: boolean;
  excluded?: boolean;
  busy?: boolean;
  capabilities?: Record<string, CapabilityDescriptor>;
  state?: Record<string, unknown>;
  stateStatus?: string;
  [key: string]: unknown;
}

export interface LayoutItem {
  id: string;
  size: 'small' | 'medium' | 'large';
  hidden: boolean;
  x?: number;
  width?: number;
  y?: number;
  height?: number;
  minimized?: boolean;
  maximized?: boolean;
}

export interface Preferences {
  appearance?: string;
  density?: string;
  surfaceStyle?: string;
  sidebarCollapsed?: boolean;
  overviewLayout?: LayoutItem[];
  overviewLayoutCanvasWidth?: number;
  overviewLayoutVersion?: number;
  menuLayout?: LayoutItem[];
  menuLayoutCanvasWidth?: number;
  menuLayoutVersion?: number;
  ambientMotion?: boolean;
  [key: string]: unknown;
}

export interface HomeDocument {
  name?: string;
  revision?: number;
  preferences?: Preferences;
  [key: string]: unknown;
}

export interface Accessibility {
  reduceMotion?: boolean;
  reduceTransparency?: boolean;
}

// The state document: the snapshot with the host's accessibility and
// material settings (and, in boot data, the section to show).
export interface StateDocument {
  home?: HomeDocument;
  savedAccessNeedsApproval?: boolean;
  devices?: DeviceRecord[];
  cameras?: DeviceRecord[];
  recordings?: Record<string, unknown>[];
  services?: Record<string, string>;
  connections?: Record<string, Record<string, unknown>>;
  warnings?: string[];
  activity?: unknown;
  platform?: string;
  version?: string;
  accessibility?: Accessibility;
  nativeMaterial?: Record<string, unknown>;
  section?: string;
  // The quick panel's only: the floor plan, and (answering "ready") whether
  // the panel is shown.
  roomPlan?: unknown;
  menuVisible?: boolean;
  [key: string]: unknown;
}

export interface CommandResult {
  status?: string;
  message?: string;
  [key: string]: unknown;
}

export interface CommandParams {
  deviceId: string;
  action: string;
  value: unknown;
  requestId: string;
  confirmed?: boolean;
}

// A switch schedule as "schedules.list" and "schedules.add" answer it.
export interface ScheduleItem {
  id?: string;
  deviceId?: string;
  power?: boolean;
  status?: string;
  daily?: string;
  at?: number;
  lastResult?: string;
  lastAt?: number;
  [key: string]: unknown;
}

export interface ScheduleParams {
  deviceId: string;
  power: boolean;
  daily?: string;
  minutes?: number;
}

export interface DeviceEditParams {
  id: string;
  name?: string;
  room?: string;
  enabled?: boolean;
  favourite?: boolean;
  excluded?: boolean;
  categoryOverride?: string;
}

// A Home Assistant server or a Hue bridge found on the local network.
export interface FoundService {
  name?: string;
  url?: string;
  version?: string;
  host?: string;
  bridgeId?: string;
  [key: string]: unknown;
}

export interface SmartLifeInfo {
  connected?: boolean;
  userCode?: string;
  account?: string;
}

// The cloud account's connection card.
export interface CloudCard {
  connected?: boolean;
  linking?: boolean;
  name?: unknown;
  expiresAt?: number;
  message?: string;
}

type Saved = { saved?: boolean; cancelled?: boolean };

export interface Answers {
  ready: StateDocument;
  snapshot: StateDocument;
  refresh: StateDocument;
  'connections.unlock': StateDocument;
  'preferences.save': StateDocument;
  'device.edit': StateDocument;
  'home.rename': StateDocument;
  'homeassistant.connect': StateDocument;
  'hue.pair': StateDocument;
  'service.disconnect': StateDocument;
  'services.discover': { found?: FoundService[] };
  'smartlife.begin': { token?: string; qr?: string };
  'smartlife.poll': { connected?: boolean; info?: SmartLifeInfo };
  'smartlife.signOut': SmartLifeInfo;
  'schedules.list': { items?: ScheduleItem[] };
  'schedules.add': ScheduleItem;
  'schedules.remove': { saved?: boolean };
  'backup.export': Saved;
  'backup.import': StateDocument & { cancelled?: boolean };
  'cloud.connect': CloudCard;
  'cloud.disconnect': StateDocument;
  'cloud.upload': StateDocument;
  'cloud.download': StateDocument;
  'website.open': Record<string, never>;
  'help.open': Record<string, never>;
  command: CommandResult;
  'section.open': Record<string, never>;
  'menu.close': Record<string, never>;
  'menu.resize': Record<string, never>;
  'device.open': Record<string, never>;
  'device.edit.open': Record<string, never>;
  'rooms.open': Record<string, never>;
  'rooms.view': Record<string, never>;
}

interface ParamsOf {
  ready: Record<string, never>;
  snapshot: Record<string, never>;
  refresh: Record<string, never>;
  'connections.unlock': Record<string, never>;
  'preferences.save': Preferences;
  'device.edit': DeviceEditParams;
  'home.rename': { name: string };
  'homeassistant.connect': { url: string; token: string };
  'hue.pair': { host: string; bridgeId?: string; name?: string };
  'service.disconnect': { service: string };
  'services.discover': { service: 'hue' | 'homeassistant' };
  'smartlife.begin': { userCode: string };
  'smartlife.poll': { token: string; userCode: string };
  'smartlife.signOut': Record<string, never>;
  'schedules.list': { deviceId: string };
  'schedules.add': ScheduleParams;
  'schedules.remove': { id: string };
  'backup.export': Record<string, never>;
  'backup.import': Record<string, never>;
  'cloud.connect': Record<string, never>;
  'cloud.disconnect': Record<string, never>;
  'cloud.upload': { replace?: boolean };
  'cloud.download': Record<string, never>;
  'website.open': Record<string, never>;
  'help.open': { service: 'homeassistant' | 'lg' };
  command: CommandParams;
  'section.open': { section?: string };
  'menu.close': Record<string, never>;
  'menu.resize': { width: number; height: number };
  'device.open': { id: string };
  'device.edit.open': { id: string };
  'rooms.open': { seed?: Record<string, unknown> };
  'rooms.view': Record<string, never>;
}

export type Params<M extends keyof Answers> = M extends keyof ParamsOf ? ParamsOf[M] : Record<string, unknown>;
