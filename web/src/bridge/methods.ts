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

export interface Answers {
  ready: StateDocument;
  snapshot: StateDocument;
  refresh: StateDocument;
  'connections.unlock': StateDocument;
  'preferences.save': StateDocument;
  'device.edit': StateDocument;
  'homeassistant.connect': StateDocument;
  command: CommandResult;
  'section.open': Record<string, never>;
}

interface ParamsOf {
  ready: Record<string, never>;
  snapshot: Record<string, never>;
  refresh: Record<string, never>;
  'connections.unlock': Record<string, never>;
  'preferences.save': Preferences;
  'device.edit': { id: string; name?: string; room?: string; enabled?: boolean; favourite?: boolean; excluded?: boolean };
  'homeassistant.connect': { url: string; token: string };
  command: CommandParams;
  'section.open': { section?: string };
}

export type Params<M extends keyof Answers> = M extends keyof ParamsOf ? ParamsOf[M] : Record<string, unknown>;
