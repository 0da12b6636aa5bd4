// Every method the native side answers on the reply bridge (the window's own
// methods and the page actions), with the parameters a page sends and the
// answer it gets. call() takes only these names with these parameters, so a
// misspelt method, a missing parameter or a parameter of the wrong type does
// not compile. A companion's answer (the camera helper's, the voice bridge's)
// is passed on as the companion wrote it: its types name what the pages read.

export type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

export interface CapabilityDescriptor {
  type?: string;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  choices?: string[];
  // The device's own words for its choices, by choice (an LG television's
  // inputs and apps); shown in their place.
  labels?: Record<string, unknown>;
  requiresConfirmation?: boolean;
  // False for a control its device never reports (a remote's key press):
  // the application settles its commands by their answer.
  reported?: boolean;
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
  // How its recent commands settled, by request id ("outcome", "reported").
  sentCommands?: unknown;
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

// The preferences "preferences.save" takes (each optional; the native side
// checks every value).
export interface PreferenceParams {
  appearance?: 'system' | 'light' | 'dark';
  surfaceStyle?: 'normal' | 'glass' | 'liquid';
  overviewLayoutVersion?: number;
  menuLayoutVersion?: number;
  density?: 'comfortable' | 'compact';
  cameraLayout?: string;
  cameraImageFit?: string;
  recordingStorage?: string;
  recordingSeconds?: number;
  wallpaper?: string;
  wallpaperStrength?: number;
  wallpaperBlur?: number;
  overviewLayout?: LayoutItem[];
  menuLayout?: LayoutItem[];
  overviewLayoutCanvasWidth?: number;
  menuLayoutCanvasWidth?: number;
  selectedCamera?: string;
  sidebarCollapsed?: boolean;
  cameraControls?: boolean;
  ambientMotion?: boolean;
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
  // How the application settled its recent sent commands, by request id:
  // "outcome" ("checking", "confirmed", "unconfirmed", "answered": settled by
  // its answer, for a control its device never reports), "reported" (what the
  // device last reported after the command was answered, once settled on a
  // report) and, for those sent since it started, "deviceId", "action" and
  // "value". A device record carries the same of its own commands (those
  // still being checked and those settled in the last 30 s) as its
  // "sentCommands".
  sentCommands?: unknown;
  platform?: string;
  version?: string;
  accessibility?: Accessibility;
  nativeMaterial?: Record<string, unknown>;
  section?: string;
  // The quick panel's only: the floor plan, and (answering "ready") whether
  // the panel is shown.
  roomPlan?: unknown;
  menuVisible?: boolean;
  // The page actions under way, in the order they began ("id", "action",
  // "target"), and the id of the latest one begun (state/under_way.ts).
  actionsUnderWay?: unknown;
  actionsBegun?: number;
  // The sources (by "provider") not read since the application started:
  // their devices are listed as the last start's last read left them, each
  // unavailable until a read tells otherwise.
  unreadSources?: string[];
  // Why the camera helper's latest read of its devices and clips failed,
  // while it has not answered since.
  helperReadFailure?: string;
  // Where a pushed or answered state stands among those the host handed the
  // page (app/web/native_web_host.h); the store keeps it apart.
  stateStamp?: number;
  [key: string]: unknown;
}

export interface CommandResult {
  status?: string;
  message?: string;
  // In a run's results: the request id of the member's command.
  requestId?: string;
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

// A file written where the user chose: the file's full path ("path") once
// saved, or "cancelled" when the dialog was dismissed.
export interface Saved {
  saved?: boolean;
  path?: string;
  cancelled?: boolean;
}

// What the camera helper or the voice bridge answered, as it wrote it (with
// "actionId" when the action is one the state shows under way:
// state/under_way.ts).
export type CompanionReply = Record<string, unknown>;

// A camera to add: its stream address, or a host with an optional port and
// path; credentials and a name when given.
export interface CameraParams {
  url?: string;
  host?: string;
  port?: number;
  path?: string;
  username?: string;
  password?: string;
  name?: string;
}

// Each member's command result, in the order of the group's members or the
// scene's steps.
export interface RunResults {
  results?: CommandResult[];
}

type Nothing = Record<string, never>;
type Id = { id: string };

// One method: the parameters a page sends and the answer it gets, as types
// (the value itself is empty).
interface MethodSpec<P, A> {
  readonly params?: P;
  readonly answer?: A;
}
const method = <P, A>(): MethodSpec<P, A> => ({});

export const METHODS = {
  // The window's own methods.
  ready: method<Nothing, StateDocument>(),
  'menu.close': method<Nothing, Nothing>(),
  'menu.resize': method<{ width: number; height: number }, Nothing>(),
  'device.open': method<Id, Nothing>(),
  'device.edit.open': method<Id, Nothing>(),
  'rooms.open': method<{ seed?: Record<string, unknown> }, Nothing>(),
  'rooms.view': method<Nothing, Nothing>(),
  'cameras.openWindow': method<Nothing, Nothing>(),
  'discovery.open': method<{ ids: string[] }, Nothing>(),
  'section.open': method<{ section?: string }, Nothing>(),
  'recording.play': method<Id, Nothing>(),
  'recording.export': method<Id, Saved>(),
  'backup.export': method<Nothing, Saved>(),
  'backup.import': method<Nothing, StateDocument & { cancelled?: boolean }>(),
  'website.open': method<Nothing, Nothing>(),
  'alexa.openLogin': method<Nothing, Nothing>(),
  'help.open': method<{ service: 'homeassistant' | 'lg' }, Nothing>(),
  // The page actions.
  snapshot: method<Nothing, StateDocument>(),
  refresh: method<Nothing, StateDocument>(),
  'schedules.list': method<{ deviceId: string }, { items?: ScheduleItem[] }>(),
  'schedules.add': method<ScheduleParams, ScheduleItem>(),
  'schedules.remove': method<Id, { saved?: boolean }>(),
  'firetv.add': method<{ ip?: string; host?: string; port?: number; name?: string }, CompanionReply>(),
  'firetv.retry': method<Id, CompanionReply>(),
  'firetv.remove': method<Id, CompanionReply>(),
  'connections.unlock': method<Nothing, StateDocument>(),
  'cloud.connect': method<Nothing, CloudCard>(),
  'cloud.disconnect': method<Nothing, StateDocument>(),
  'cloud.upload': method<{ replace?: boolean }, StateDocument>(),
  'cloud.download': method<Nothing, StateDocument>(),
  'preferences.save': method<PreferenceParams, StateDocument>(),
  'home.rename': method<{ name: string }, StateDocument>(),
  'device.edit': method<DeviceEditParams, StateDocument>(),
  command: method<CommandParams, CommandResult>(),
  'camera.add': method<CameraParams, CompanionReply>(),
  'camera.addIP': method<CameraParams, CompanionReply>(),
  'camera.feedback': method<Id, CompanionReply>(),
  'camera.session': method<Id, CompanionReply>(),
  'camera.check': method<Id, CompanionReply>(),
  'camera.enable': method<Id, CompanionReply>(),
  'camera.command': method<Id & { command: string; value: Json }, CompanionReply>(),
  'camera.remove': method<Id, CompanionReply>(),
  'recording.start': method<{ storage: 'local' | 'cloud'; cameraId: string; seconds: number }, CompanionReply>(),
  'recording.stop': method<Id, CompanionReply>(),
  'wiz.discover': method<Nothing, CompanionReply>(),
  'wiz.add': method<{ ip: string; name?: string }, CompanionReply>(),
  'wiz.link': method<{ sourceId: string; ip: string }, { deviceId?: string }>(),
  'lg.connect': method<{ ip?: string; host?: string; name?: string; mac?: string }, CompanionReply>(),
  'lg.disconnect': method<Nothing, StateDocument>(),
  'alexa.status': method<Nothing, CompanionReply>(),
  'alexa.discover': method<Nothing, CompanionReply>(),
  'alexa.login': method<Nothing, CompanionReply>(),
  'alexa.disconnect': method<Nothing, CompanionReply>(),
  'alexa.speakers': method<Nothing, CompanionReply>(),
  'alexa.speaker': method<Id, CompanionReply>(),
  'tapo.connect': method<{ username: string; password: string }, CompanionReply>(),
  'tapo.disconnect': method<Nothing, CompanionReply>(),
  'homeassistant.connect': method<{ url: string; token: string }, StateDocument>(),
  'hue.pair': method<{ host: string; bridgeId?: string; name?: string }, StateDocument>(),
  'services.discover': method<{ service: 'hue' | 'homeassistant' }, { found?: FoundService[] }>(),
  'services.info': method<Nothing, Record<string, Record<string, unknown>>>(),
  'service.disconnect': method<{ service: string }, StateDocument>(),
  'devices.all': method<Nothing, { devices?: Record<string, unknown>[]; errors?: Record<string, unknown> }>(),
  'smartlife.begin': method<{ userCode: string }, { token?: string; qr?: string }>(),
  'smartlife.poll': method<{ token: string; userCode: string }, { connected?: boolean; info?: SmartLifeInfo }>(),
  'smartlife.signOut': method<Nothing, SmartLifeInfo>(),
  'groups.save': method<{ name: string; members: string[] }, StateDocument>(),
  'groups.remove': method<Id, StateDocument>(),
  'groups.run': method<Id & { power: boolean }, RunResults>(),
  'scenes.save': method<{ name: string; members: string[] }, StateDocument>(),
  'scenes.remove': method<Id, StateDocument>(),
  'scenes.run': method<Id, RunResults>(),
};

export type Method = keyof typeof METHODS;
export type Params<M extends Method> = NonNullable<(typeof METHODS)[M]['params']>;
export type Answers = { [M in Method]: NonNullable<(typeof METHODS)[M]['answer']> };
