// What a device tile offers: one control for each capability of the device
// record (by the descriptor's type: a switch for "boolean", a slider for
// "number", a colour for "color", a choice for "enum"), the read-only values
// of its state, and the "command" each control sends.
import type { CapabilityDescriptor, CommandParams, DeviceRecord } from '../../bridge/methods';
import type { TileSize } from './layout';

export const CONFIRM_SENTENCE = 'Confirm this appliance operation before sending it.';

export type ControlKind = 'switch' | 'slider' | 'colour' | 'choice';

// What a tile's parts and size follow: a device record, or the shape of
// one (state/store.ts, which has no state: no values, no readings).
export type TileShape = Pick<DeviceRecord, 'kind' | 'capabilities' | 'state'>;

export interface Control {
  action: string;
  kind: ControlKind;
  label: string;
  value: unknown;
  min: number;
  max: number;
  step: number;
  unit: string;
  choices: string[];
  // The choices' own words, by choice (choiceLabels).
  labels: Record<string, string>;
  requiresConfirmation: boolean;
}

export interface Reading {
  key: string;
  label: string;
  text: string;
  // A value in words (not a number or on/off).
  words?: boolean;
}

const LABELS: Record<string, string> = {
  power: 'Power',
  brightness: 'Brightness',
  kelvin: 'Colour temperature',
  color: 'Colour',
  colorName: 'Colour',
  whiteTone: 'White tone',
  mode: 'Mode',
  target: 'Target temperature',
  targetLow: 'Lowest temperature',
  targetHigh: 'Highest temperature',
  fan: 'Fan speed',
  swing: 'Swing',
  swingMode: 'Swing',
  preset: 'Preset',
  eco: 'Eco',
  sleep: 'Sleep',
  volume: 'Volume',
  mute: 'Mute',
  input: 'Input',
  playback: 'Playback',
  temperature: 'Temperature',
  roomTemperature: 'Room temperature',
  humidity: 'Humidity',
};

// The order controls appear in; others follow by name.
const ORDER = [
  'power',
  'brightness',
  'kelvin',
  'color',
  'colorName',
  'whiteTone',
  'mode',
  'target',
  'targetLow',
  'targetHigh',
  'fan',
  'swing',
  'swingMode',
  'preset',
  'eco',
  'sleep',
];

export function labelOf(key: string): string {
  if (LABELS[key]) return LABELS[key];
  const words = key.replace(/([a-z])([A-Z])/g, '$1 $2').replace(/[_-]+/g, ' ').trim().toLowerCase();
  return words ? words[0].toUpperCase() + words.slice(1) : key;
}

// Codes whose words are not their parts.
const CHOICE_WORDS: Record<string, string> = { playPause: 'Play/pause' };

// A code made of words: letters and digits, its words joined by "_", "-",
// blanks or a capital ("fan_only", "fastForward", "HDMI_2"); not a package
// name or an address ("com.netflix.ninja").
const WORD_CODE = /^\p{L}[\p{L}\p{N}]*(?:[ _-]+[\p{L}\p{N}]+)*$/u;

// A choice's text as shown: the label its descriptor gives it (`labels`,
// from choiceLabels); else a code of words in words, the first capitalised
// ("fan_only" reads "Fan only", "fastForward" "Fast forward", "HDMI_2"
// "HDMI 2"); any other identifier as it is.
export function choiceText(choice: string, labels?: Record<string, string>): string {
  const given = (labels && ownText(labels, choice)) ?? ownText(CHOICE_WORDS, choice);
  if (given) return given;
  if (!WORD_CODE.test(choice)) return choice;
  const words = choice
    .replace(/(\p{Ll}|\p{N})(\p{Lu})(?=\p{Ll})/gu, (_, before: string, capital: string) => `${before} ${capital.toLowerCase()}`)
    .replace(/[ _-]+/g, ' ');
  return words[0].toUpperCase() + words.slice(1);
}

// The labels a choice descriptor gives its choices ("labels": choice to its
// words), those that are text with more than blanks.
export function choiceLabels(descriptor: CapabilityDescriptor | Record<string, unknown>): Record<string, string> {
  const given = descriptor.labels;
  if (typeof given !== 'object' || given === null || Array.isArray(given)) return {};
  const labels = Object.entries(given).filter(([, label]) => typeof label === 'string' && label.trim());
  return Object.fromEntries(labels.map(([choice, label]) => [choice, (label as string).trim()]));
}

// `record`'s own text under `key` (a choice may be "constructor").
function ownText(record: Record<string, string>, key: string): string | undefined {
  return Object.prototype.hasOwnProperty.call(record, key) ? record[key] : undefined;
}

function numberOr(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

function textList(value: unknown): string[] {
  return Array.isArray(value) && value.every((c) => typeof c === 'string') ? (value as string[]) : [];
}

const KIND_BY_TYPE: Record<string, ControlKind> = { boolean: 'switch', number: 'slider', color: 'colour', enum: 'choice' };

function capabilities(device: TileShape): [string, CapabilityDescriptor][] {
  const all = device.capabilities;
  if (typeof all !== 'object' || all === null || Array.isArray(all)) return [];
  return Object.entries(all).filter(([, d]) => typeof d === 'object' && d !== null && !Array.isArray(d));
}

function rank(action: string): number {
  const index = ORDER.indexOf(action);
  return index < 0 ? ORDER.length : index;
}

// Every control the device's capabilities allow, in a fixed order.
// Capabilities of a type the page cannot show are left out.
export function controlsFor(device: TileShape): Control[] {
  const state = typeof device.state === 'object' && device.state !== null ? device.state : {};
  const controls: Control[] = [];
  for (const [action, descriptor] of capabilities(device)) {
    const kind = typeof descriptor.type === 'string' ? KIND_BY_TYPE[descriptor.type] : undefined;
    if (!kind) continue;
    const choices = textList(descriptor.choices);
    if (kind === 'choice' && choices.length === 0) continue;
    controls.push({
      action,
      kind,
      label: labelOf(action),
      value: (state as Record<string, unknown>)[action],
      min: numberOr(descriptor.min, 0),
      max: numberOr(descriptor.max, 100),
      step: numberOr(descriptor.step, 1) > 0 ? numberOr(descriptor.step, 1) : 1,
      unit: typeof descriptor.unit === 'string' ? descriptor.unit : '',
      choices,
      labels: choiceLabels(descriptor),
      requiresConfirmation: descriptor.requiresConfirmation === true,
    });
  }
  return controls.sort((a, b) => rank(a.action) - rank(b.action) || a.action.localeCompare(b.action));
}

// The controls a tile of this size shows: a small tile its power switch (or
// else its first control), a medium one also its first slider, a large (or
// maximized) tile all of them.
export function controlsForSize(controls: Control[], size: TileSize | 'full'): Control[] {
  if (size === 'large' || size === 'full') return controls;
  const power = controls.find((c) => c.action === 'power');
  const first = power ?? controls[0];
  const shown = first ? [first] : [];
  if (size === 'medium') {
    const slider = controls.find((c) => c.kind === 'slider' && c !== first);
    if (slider) shown.push(slider);
  }
  return shown;
}

// Whether the native value check accepts `value` for `descriptor`.
export function valueFits(descriptor: CapabilityDescriptor, value: unknown): boolean {
  switch (descriptor.type) {
    case 'boolean':
      return typeof value === 'boolean';
    case 'number': {
      if (typeof value !== 'number' || !Number.isFinite(value)) return false;
      return value >= numberOr(descriptor.min, 0) && value <= numberOr(descriptor.max, 100);
    }
    case 'color':
      return typeof value === 'string' && /^#[a-fA-F0-9]{6}$/.test(value);
    case 'enum':
      return typeof value === 'string' && textList(descriptor.choices).includes(value);
    default:
      return false;
  }
}

// A slider's value as sent: on the control's step from its minimum, inside
// its range.
export function sliderValue(control: Control, raw: number): number {
  const steps = Math.round((raw - control.min) / control.step);
  const value = control.min + steps * control.step;
  const rounded = Math.round(value * 1000) / 1000;
  return Math.min(control.max, Math.max(control.min, rounded));
}

export function commandParams(
  device: DeviceRecord,
  action: string,
  value: unknown,
  requestId: string,
  confirmed = false,
): CommandParams {
  const params: CommandParams = { deviceId: device.id, action, value, requestId };
  if (confirmed) params.confirmed = true;
  return params;
}

function formatNumber(value: number): string {
  return Number.isInteger(value) ? String(value) : value.toFixed(1);
}

// A control's value as shown: numbers with the decimals of the control's
// step and its unit, a choice in its words (choiceText).
export function valueText(
  control: Pick<Control, 'kind' | 'unit' | 'step'> & { labels?: Record<string, string> },
  value: unknown,
): string {
  if (value === undefined || value === null) return '—';
  if (typeof value === 'boolean') return value ? 'On' : 'Off';
  if (typeof value === 'number') {
    const unit = control.unit === '%' ? '%' : control.unit ? ` ${control.unit}` : '';
    const decimals = Number.isInteger(control.step) ? 0 : 1;
    return value.toFixed(decimals) + unit;
  }
  if (typeof value === 'string') return control.kind === 'choice' ? choiceText(value, control.labels) : value;
  return '—';
}

// The device's state values no control shows: a sensor's temperature, a
// climate device's room temperature and the like.
export function readingsFor(device: TileShape): Reading[] {
  const state = typeof device.state === 'object' && device.state !== null ? device.state : {};
  const controlled = new Set(capabilities(device).map(([action]) => action));
  const readings: Reading[] = [];
  // A sensor names its unit; a climate device's room temperature reads in the
  // unit of its target.
  const target = device.capabilities?.target;
  const temperatureUnit =
    typeof state.temperatureUnit === 'string'
      ? state.temperatureUnit
      : typeof target?.unit === 'string'
        ? target.unit
        : '';
  for (const [key, value] of Object.entries(state)) {
    if (controlled.has(key) || key === 'temperatureUnit') continue;
    if (typeof value === 'number' && Number.isFinite(value)) {
      const unit = /temperature/i.test(key)
        ? temperatureUnit
          ? ` ${temperatureUnit}`
          : ''
        : key === 'humidity'
          ? '%'
          : '';
      readings.push({ key, label: labelOf(key), text: formatNumber(value) + unit });
    } else if (typeof value === 'string' && value) {
      readings.push({ key, label: labelOf(key), text: choiceText(value), words: true });
    } else if (typeof value === 'boolean') {
      readings.push({ key, label: labelOf(key), text: value ? 'On' : 'Off' });
    }
  }
  const first = (k: string) => (/temperature/i.test(k) ? 0 : 1);
  return readings.sort((a, b) => first(a.key) - first(b.key) || a.label.localeCompare(b.label));
}

// defaultSize of each record or shape, worked out once for each (the store
// keeps a record, and a shape, that did not change as the same object).
const sizes = new WeakMap<TileShape, TileSize>();
export function tileSizeOf(device: TileShape): TileSize {
  let size = sizes.get(device);
  if (!size) {
    size = defaultSize(device);
    sizes.set(device, size);
  }
  return size;
}

// The tile's size when the layout has none for it yet.
export function defaultSize(device: TileShape): TileSize {
  const controls = controlsFor(device);
  if (device.kind === 'climate') return 'large';
  if (controls.some((c) => c.kind !== 'switch')) return 'medium';
  return 'small';
}

// Whether a device shows what its source last told before this start, not
// read since: it reads unavailable only because nothing has been read yet
// (its provider among the state's "unreadSources", `unread`). Once its
// source has been read, an unavailable device is one a read or the source
// said is unavailable.
export function notYetRead(device: DeviceRecord, unread: ReadonlySet<string>): boolean {
  return device.available !== true && unread.has(typeof device.provider === 'string' ? device.provider : '');
}

// What a device's tile and its row in Devices say about whether Orvello uses
// it, whatever its kind: "Excluded" or "Not enabled", then "Unavailable", or
// "Not read yet" while its source has not been read since the start
// (notYetRead, `unread`).
export function usabilityNotes(device: DeviceRecord, unread = false): string[] {
  const notes: string[] = [];
  if (device.excluded === true) notes.push('Excluded');
  else if (device.enabled !== true) notes.push('Not enabled');
  if (device.available !== true) notes.push(unread ? NOT_READ_YET : 'Unavailable');
  return notes;
}
export const NOT_READ_YET = 'Not read yet';

// Whether a device waits to be enabled: available, and neither enabled nor
// excluded. The offer to enable a source's devices at once counts it, and
// its tile offers to enable it, whatever its kind ("device.edit" takes
// "enabled" for every device).
export function waitsToBeEnabled(device: DeviceRecord): boolean {
  return device.available === true && device.enabled !== true && device.excluded !== true;
}

// What a tile says beside its Enable button: what enabling does, for a
// device that waits to be enabled; null when the tile offers no Enable.
export function enablingNote(device: DeviceRecord): string | null {
  if (!waitsToBeEnabled(device)) return null;
  return controlsFor(device).length > 0 ? 'Enabling lets Orvello control it.' : 'Enabling lets Orvello use it.';
}

// What the line under a tile's title says after the room: the device's
// state while it is available, else why it is not when its record says so
// (the camera helper's sentence, "message": a television that answers but
// refuses this computer, a Fire TV it cannot reach), so a device that cannot
// be used never reads as switched off.
export function statusLine(device: DeviceRecord): string {
  if (device.available === true) return stateSummary(device);
  return typeof device.message === 'string' ? device.message.trim() : '';
}

// One line about the device's state for the tile's header.
export function stateSummary(device: DeviceRecord): string {
  const state = typeof device.state === 'object' && device.state !== null ? device.state : {};
  if (typeof state.power === 'boolean') {
    const brightness = state.brightness;
    if (state.power && typeof brightness === 'number') return `On · ${Math.round(brightness)}%`;
    return state.power ? 'On' : 'Off';
  }
  const reading = readingsFor(device)[0];
  return reading ? reading.text : '';
}

export interface CommandOutcome {
  status: string;
  text: string;
  error: boolean;
}

type CommandCall = (params: CommandParams) => Promise<{ status?: unknown; message?: unknown } | undefined>;

// Sends one control's command and tells what to show: the answer's status
// and message, or the native sentence of a refusal. When the native side
// asks for a confirmation, `confirm` asks the user; a yes sends the same
// request again (same request id) with "confirmed"; a no shows nothing.
export async function sendCommand(
  send: CommandCall,
  device: DeviceRecord,
  action: string,
  value: unknown,
  confirm: () => Promise<boolean>,
  requestId: string = crypto.randomUUID(),
): Promise<CommandOutcome | null> {
  let confirmed = false;
  for (;;) {
    try {
      const result = await send(commandParams(device, action, value, requestId, confirmed));
      const status = typeof result?.status === 'string' ? result.status : '';
      return { status, text: typeof result?.message === 'string' ? result.message : '', error: status === 'failed' };
    } catch (error) {
      const sentence = error instanceof Error && error.message ? error.message : String(error);
      if (sentence === CONFIRM_SENTENCE && !confirmed) {
        if (!(await confirm())) return null;
        confirmed = true;
        continue;
      }
      return { status: '', text: sentence, error: true };
    }
  }
}

// What a tile of `size` lays out, each part in a place that does not depend
// on what the device reports, so that nothing in a tile moves when a
// reading, a badge or the note of a command comes or goes: its controls
// (controlsForSize, by the device's capabilities), then `readingPlaces`
// places for readings, filled with the first of `readings` (temperatures
// first) or left empty, then the status line every tile keeps (the note of
// its last command, or the offer to enable it). A light's or a switch's
// tile has no places for readings: what a light or a switch reports, its
// controls show. A
// small or medium tile has one place, a large tile two; a maximized tile
// ("full", alone on its page) shows every reading.
export interface TileParts {
  controls: Control[];
  readings: Reading[];
  readingPlaces: number;
}

export function readingPlacesOf(device: TileShape, size: TileSize | 'full'): number {
  if (device.kind === 'light' || device.kind === 'switch') return 0;
  if (size === 'large') return 2;
  if (size === 'full') return readingsFor(device).length;
  return 1;
}

export function tileParts(device: DeviceRecord, size: TileSize | 'full'): TileParts {
  const places = readingPlacesOf(device, size);
  return {
    controls: controlsForSize(controlsFor(device), size),
    readings: places > 0 ? readingsFor(device).slice(0, places) : [],
    readingPlaces: places,
  };
}

// About how high a tile is before it is measured (comfortable density): its
// header (the title and the line under it), then its controls, its places
// for readings and its status line (tileParts): what the device reports
// plays no part, as it plays none in the tile's height. Only a first guess
// for tiles not yet on the page; the page measures those it shows. Worked
// out once a record (or shape) and size (a canvas asks for every tile of
// the home).
const CONTROL_HEIGHT: Record<ControlKind, number> = { switch: 32, slider: 52, colour: 54, choice: 58 };
const TILE_FRAME = 12 + 28 + 54; // border, padding, header
// A row of reading places, and the status line.
const READING_ROW = 44;
const STATUS_LINE = 24;
const estimates = new WeakMap<TileShape, Map<TileSize | 'full', number>>();
export function estimatedHeight(device: TileShape, size: TileSize | 'full', minimized: boolean): number {
  if (minimized) return TILE_FRAME;
  let bySize = estimates.get(device);
  if (!bySize) {
    bySize = new Map();
    estimates.set(device, bySize);
  }
  let height = bySize.get(size);
  if (height === undefined) {
    height = guessedHeight(device, size);
    bySize.set(size, height);
  }
  return height;
}

function guessedHeight(device: TileShape, size: TileSize | 'full'): number {
  const parts = controlsForSize(controlsFor(device), size).map((control) => CONTROL_HEIGHT[control.kind]);
  const places = readingPlacesOf(device, size);
  if (places > 0) parts.push(READING_ROW * (size === 'full' ? Math.ceil(places / 2) : 1));
  parts.push(STATUS_LINE);
  return TILE_FRAME + parts.reduce((sum, part) => sum + part + 8, 0);
}
