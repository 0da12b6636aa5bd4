// The home's floor plan as the room pages hold it, the rules a stored plan
// must pass, and the editing operations of the floor-plan editor.
//
// The plan lies on a plane in metres: a room's "rect" is x, y, width and
// height, a light's or climate unit's "pos" is x and y, each number at most
// 500 from 0. Lights name a fixture "type" and climate units the "wall" they
// hang on; both name their "room" and may "link" a device ({service: "orvello",
// id}). Furniture and openings are the pages' own objects (a furniture piece
// has a "rect", a door or window a "pos", its "orientation" and the rooms it
// joins, "from" and "to"); scenes name the lights they switch.
//
// planProblem() gives the sentence of the first rule a plan breaks, in the
// native order, or null: the editor checks each edit with it before the edit
// takes effect, so every plan it holds is one the native side stores. Every
// operation is pure: it returns a new plan and leaves its argument as it was.
import { isObject } from '../../bridge/bridge';
import { showsNothing } from '../../bridge/names';
import { graphemes, nameProblem } from '../text';
import { nameOr } from '../../ui/name';

export type Rect4 = [number, number, number, number];
export type Point = [number, number];

export interface DeviceLink {
  service: string;
  id: string;
}

export interface PlanRoom {
  id: string;
  name?: string;
  rect: Rect4;
  floor?: string;
  [key: string]: unknown;
}

export interface PlanLight {
  id: string;
  name?: string;
  room: string;
  pos: Point;
  type: string;
  link?: DeviceLink;
  [key: string]: unknown;
}

export interface PlanUnit {
  id: string;
  name?: string;
  room: string;
  pos: Point;
  wall: string;
  link?: DeviceLink;
  [key: string]: unknown;
}

export interface PlanFurniture {
  id: string;
  name?: string;
  kind?: string;
  room?: string;
  rect?: Rect4;
  [key: string]: unknown;
}

export interface PlanOpening {
  id: string;
  name?: string;
  type?: string;
  from?: string;
  to?: string;
  pos?: Point;
  orientation?: 'horizontal' | 'vertical';
  width?: number;
  [key: string]: unknown;
}

export interface SceneLight {
  id: string;
  power: boolean;
}

export interface PlanScene {
  id: string;
  name?: string;
  lights?: SceneLight[];
  [key: string]: unknown;
}

export interface FloorPlan {
  name?: string;
  rooms: PlanRoom[];
  lights: PlanLight[];
  acs: PlanUnit[];
  furniture: PlanFurniture[];
  openings: PlanOpening[];
  scenes: PlanScene[];
  [key: string]: unknown;
}

export type ListKey = 'rooms' | 'lights' | 'acs' | 'furniture' | 'openings' | 'scenes';

export const FIXTURE_TYPES = ['ceiling', 'pendant', 'spots', 'floor', 'table', 'strip'] as const;
export const WALLS = ['north', 'south', 'east', 'west'] as const;
export const FLOORS = ['oak', 'walnut', 'tile', 'stone', 'carpet', 'concrete'] as const;
export const FURNITURE_KINDS = ['sofa', 'table', 'bed', 'desk', 'chair', 'cabinet'] as const;
export const LIMITS: Record<ListKey, number> = {
  rooms: 80,
  lights: 250,
  acs: 100,
  furniture: 1000,
  openings: 500,
  scenes: 100,
};
const LIST_ORDER: ListKey[] = ['rooms', 'lights', 'acs', 'furniture', 'openings', 'scenes'];
export const MAX_COORDINATE = 500;
export const MAX_ID_LENGTH = 100;
export const MAX_NAME_LENGTH = 100;
// The editor's grid, in metres.
export const GRID = 0.5;
export const LINK_SERVICE = 'orvello';

export const SENTENCES = {
  credentials: 'Floor plans cannot contain account credentials or camera stream addresses.',
  roomCount: 'A floor plan needs 1\u201380 rooms.',
  identifier: 'Every room, light, climate unit and scene needs a unique identifier.',
  nameLength: 'Floor-plan names must be at most 100 characters.',
  roomRect: 'A room has invalid dimensions.',
  placement: 'Every light and climate unit needs a room and a valid position.',
  fixture: 'Choose a supported light fixture.',
  wall: 'Choose a wall for each climate unit.',
};
export const invalidList = (key: string) => `The floor plan has an invalid ${key} list.`;

// The native side's key check: searched anywhere in the key, any letter case
// (with Unicode case folding, as the native matcher does).
const CREDENTIAL_KEY = /password|token|secret|credential|cookie|rtspurl/iu;

function hasCredentialKey(value: unknown): boolean {
  const pending: unknown[] = [value];
  while (pending.length) {
    const next = pending.pop();
    if (Array.isArray(next)) pending.push(...next);
    else if (isObject(next)) {
      for (const [key, child] of Object.entries(next)) {
        if (CREDENTIAL_KEY.test(key)) return true;
        if (typeof child === 'object' && child !== null) pending.push(child);
      }
    }
  }
  return false;
}

function numbers(value: unknown, count: number): number[] | null {
  if (!Array.isArray(value) || value.length !== count) return null;
  for (const entry of value)
    if (typeof entry !== 'number' || !Number.isFinite(entry) || Math.abs(entry) > MAX_COORDINATE) return null;
  return value as number[];
}

const isListOfObjects = (value: unknown): value is Record<string, unknown>[] =>
  Array.isArray(value) && value.every(isObject);

// The names of the rooms of `plan` by id.
function roomNames(plan: unknown): Map<string, string> {
  const rooms = isObject(plan) && Array.isArray(plan.rooms) ? plan.rooms : [];
  const names = new Map<string, string>();
  for (const room of rooms)
    if (isObject(room) && typeof room.id === 'string' && typeof room.name === 'string') names.set(room.id, room.name);
  return names;
}

// The sentence of the first rule `plan` breaks, or null when the native side
// accepts it. A room whose name is the one its id has in `kept` (the plan
// stored before, which may have been written before the rule of names held)
// keeps it, checked by its length alone, as the native side does.
export function planProblem(plan: unknown, kept?: unknown): string | null {
  if (hasCredentialKey(plan)) return SENTENCES.credentials;
  const rooms = isObject(plan) ? plan.rooms : undefined;
  if (!isListOfObjects(rooms) || rooms.length === 0 || rooms.length > LIMITS.rooms) return SENTENCES.roomCount;
  const roomIds = new Set(rooms.map((room) => room.id).filter((id): id is string => typeof id === 'string'));
  const used = new Set<string>();
  const keptNames = roomNames(kept);
  for (const key of LIST_ORDER) {
    const list = (plan as Record<string, unknown>)[key];
    if (list === undefined) continue;
    if (!isListOfObjects(list) || list.length > LIMITS[key]) return invalidList(key);
    for (const entry of list) {
      if (key === 'rooms' || key === 'lights' || key === 'acs' || key === 'scenes') {
        const id = entry.id;
        if (typeof id !== 'string' || id === '' || graphemes(id) > MAX_ID_LENGTH || used.has(id))
          return SENTENCES.identifier;
        used.add(id);
      }
      if (typeof entry.name === 'string') {
        if (key === 'rooms' && keptNames.get(entry.id as string) !== entry.name) {
          const problem = nameProblem(entry.name, 'room name', false, MAX_NAME_LENGTH);
          if (problem) return problem;
        } else if (graphemes(entry.name) > MAX_NAME_LENGTH) {
          return SENTENCES.nameLength;
        }
      }
      if (key === 'rooms') {
        const rect = numbers(entry.rect, 4);
        if (!rect || rect[2] <= 0 || rect[3] <= 0) return SENTENCES.roomRect;
      }
      if (key === 'lights' || key === 'acs') {
        if (typeof entry.room !== 'string' || !roomIds.has(entry.room) || !numbers(entry.pos, 2))
          return SENTENCES.placement;
      }
      if (key === 'lights' && !(FIXTURE_TYPES as readonly unknown[]).includes(entry.type)) return SENTENCES.fixture;
      if (key === 'acs' && !(WALLS as readonly unknown[]).includes(entry.wall)) return SENTENCES.wall;
    }
  }
  return null;
}

// The name of the native side's default plan: an instruction, not a name.
export const DEFAULT_PLAN_NAME = 'My home \u00b7 arrange your rooms';

// The plan shown while none is stored (the native side's default).
export function defaultPlan(): FloorPlan {
  return {
    name: DEFAULT_PLAN_NAME,
    rooms: [{ id: 'room1', name: 'Unconfigured room', rect: [0, 0, 4, 4], floor: 'oak' }],
    lights: [],
    acs: [],
    furniture: [],
    openings: [],
    scenes: [],
  };
}

// The name a plan goes by: its own, or the home's while it has none of its
// own (none, a blank one, or the default plan's instruction), so the default
// plan follows the home's name; `fallback` when the home has none either.
export function planName(plan: { name?: unknown }, homeName: string, fallback: string): string {
  const own = nameOr(plan.name, '');
  if (own && own.trim() !== DEFAULT_PLAN_NAME) return own;
  return showsNothing(homeName) ? fallback : homeName;
}

// The plan's own name as the editor's field shows it (as planName does,
// without control characters): empty while the plan goes by the home's
// name.
export function ownPlanName(plan: { name?: unknown }): string {
  const own = nameOr(plan.name, '');
  return own.trim() === DEFAULT_PLAN_NAME ? '' : own;
}

// A plan to show from what the host gave: its lists completed (missing or
// mistyped lists read as empty, entries that are not objects left out), every
// other key kept as it came. Anything without a "rooms" list reads as the
// default plan.
export function readPlan(value: unknown): FloorPlan {
  if (!isObject(value) || !Array.isArray(value.rooms)) return defaultPlan();
  const plan: Record<string, unknown> = { ...value };
  for (const key of LIST_ORDER) plan[key] = Array.isArray(value[key]) ? (value[key] as unknown[]).filter(isObject) : [];
  return plan as FloorPlan;
}

// What is drawable of a plan: entries with the geometry the drawing needs.
export function roomRect(room: { rect?: unknown }): Rect4 | null {
  const rect = numbers(room.rect, 4);
  return rect && rect[2] > 0 && rect[3] > 0 ? (rect as Rect4) : null;
}

export function pointOf(entry: { pos?: unknown }): Point | null {
  return numbers(entry.pos, 2) as Point | null;
}

// An entry's name as the pages show it (without direction controls, see
// ui/name.tsx), its id when it has none that shows something, else
// `fallback`.
export function displayName(entry: { id?: unknown; name?: unknown }, fallback: string): string {
  return nameOr(entry.name, '') || nameOr(entry.id, fallback);
}

// The plan's extent, every drawable piece inside it, with room to spare.
export function bounds(plan: FloorPlan, margin = 1): { x: number; y: number; width: number; height: number } {
  let left = Infinity;
  let top = Infinity;
  let right = -Infinity;
  let bottom = -Infinity;
  const take = (x: number, y: number) => {
    left = Math.min(left, x);
    top = Math.min(top, y);
    right = Math.max(right, x);
    bottom = Math.max(bottom, y);
  };
  for (const room of plan.rooms) {
    const rect = roomRect(room);
    if (rect) {
      take(rect[0], rect[1]);
      take(rect[0] + rect[2], rect[1] + rect[3]);
    }
  }
  for (const item of [...plan.lights, ...plan.acs, ...plan.openings]) {
    const point = pointOf(item);
    if (point) take(point[0], point[1]);
  }
  if (!Number.isFinite(left)) return { x: -margin, y: -margin, width: 4 + 2 * margin, height: 4 + 2 * margin };
  return { x: left - margin, y: top - margin, width: right - left + 2 * margin, height: bottom - top + 2 * margin };
}

// Every id the plan uses, in any list.
function usedIds(plan: FloorPlan): Set<string> {
  const ids = new Set<string>();
  for (const key of LIST_ORDER) for (const entry of plan[key]) if (typeof entry.id === 'string') ids.add(entry.id);
  return ids;
}

// A fresh id: the prefix and the smallest number no entry of the plan uses.
export function freshId(plan: FloorPlan, prefix: string): string {
  const ids = usedIds(plan);
  for (let n = 1; ; n++) if (!ids.has(`${prefix}${n}`)) return `${prefix}${n}`;
}

function freshName(entries: { name?: unknown }[], base: string): string {
  const names = new Set(entries.map((entry) => entry.name));
  for (let n = entries.length + 1; ; n++) if (!names.has(`${base} ${n}`)) return `${base} ${n}`;
}

const round = (value: number) => Math.round(value * 1000) / 1000;
export const snap = (value: number, step = GRID) => round(Math.round(value / step) * step);
const clamp = (value: number, lowest: number, highest: number) => Math.min(highest, Math.max(lowest, value));
const coordinate = (value: number) => clamp(round(value), -MAX_COORDINATE, MAX_COORDINATE);

export function findRoom(plan: FloorPlan, id: string | undefined): PlanRoom | undefined {
  return plan.rooms.find((room) => room.id === id);
}

// The room whose rectangle holds the point, if any (the last drawn wins).
export function roomAt(plan: FloorPlan, point: Point): PlanRoom | undefined {
  let found: PlanRoom | undefined;
  for (const room of plan.rooms) {
    const rect = roomRect(room);
    if (rect && point[0] >= rect[0] && point[0] <= rect[0] + rect[2] && point[1] >= rect[1] && point[1] <= rect[1] + rect[3])
      found = room;
  }
  return found;
}

function centreOf(rect: Rect4): Point {
  return [round(rect[0] + rect[2] / 2), round(rect[1] + rect[3] / 2)];
}

// A new room of 4 × 4 m to the right of the rooms there are, or at `rect`.
export function addRoom(plan: FloorPlan, rect?: Rect4): FloorPlan {
  let placed = rect;
  if (!placed) {
    const box = plan.rooms.map(roomRect).filter((r): r is Rect4 => r !== null);
    const right = box.length ? Math.max(...box.map((r) => r[0] + r[2])) : 0;
    const top = box.length ? Math.min(...box.map((r) => r[1])) : 0;
    const x = right + 4 <= MAX_COORDINATE ? right : 0;
    placed = [snap(x), snap(top), 4, 4];
  }
  const room: PlanRoom = { id: freshId(plan, 'room'), name: freshName(plan.rooms, 'Room'), rect: placed, floor: 'oak' };
  return { ...plan, rooms: [...plan.rooms, room] };
}

// Moves the room by (dx, dy) with everything placed in it.
export function moveRoom(plan: FloorPlan, id: string, dx: number, dy: number): FloorPlan {
  const room = findRoom(plan, id);
  const rect = room && roomRect(room);
  if (!room || !rect) return plan;
  const x = coordinate(rect[0] + dx);
  const y = coordinate(rect[1] + dy);
  const mx = x - rect[0];
  const my = y - rect[1];
  const shiftPos = <T extends { pos?: unknown }>(entry: T): T => {
    const point = pointOf(entry);
    return point ? { ...entry, pos: [coordinate(point[0] + mx), coordinate(point[1] + my)] } : entry;
  };
  return {
    ...plan,
    rooms: plan.rooms.map((r) => (r.id === id ? { ...r, rect: [x, y, rect[2], rect[3]] } : r)),
    lights: plan.lights.map((light) => (light.room === id ? shiftPos(light) : light)),
    acs: plan.acs.map((unit) => (unit.room === id ? shiftPos(unit) : unit)),
    furniture: plan.furniture.map((piece) => {
      const box = piece.room === id && roomRect(piece);
      return box ? { ...piece, rect: [coordinate(box[0] + mx), coordinate(box[1] + my), box[2], box[3]] } : piece;
    }),
    openings: plan.openings.map((opening) => (opening.from === id ? shiftPos(opening) : opening)),
  };
}

// Sets one entry's keys; `undefined` removes a key.
export function updateEntry<K extends ListKey>(
  plan: FloorPlan,
  list: K,
  id: string,
  changes: Record<string, unknown>,
): FloorPlan {
  const entries = plan[list] as { id?: unknown }[];
  const next = entries.map((entry) => {
    if (entry.id !== id) return entry;
    const changed: Record<string, unknown> = { ...entry, ...changes };
    for (const [key, value] of Object.entries(changes)) if (value === undefined) delete changed[key];
    return changed;
  });
  return { ...plan, [list]: next };
}

// Removes one entry. A room goes with what is placed in it: its lights,
// climate units, furniture and doors, and those lights' scene entries.
export function removeEntry(plan: FloorPlan, list: ListKey, id: string): FloorPlan {
  if (list !== 'rooms') {
    const next = { ...plan, [list]: (plan[list] as { id?: unknown }[]).filter((entry) => entry.id !== id) };
    if (list === 'lights') return withoutSceneLights(next as FloorPlan, new Set([id]));
    return next as FloorPlan;
  }
  const gone = new Set(plan.lights.filter((light) => light.room === id).map((light) => light.id));
  return withoutSceneLights(
    {
      ...plan,
      rooms: plan.rooms.filter((room) => room.id !== id),
      lights: plan.lights.filter((light) => light.room !== id),
      acs: plan.acs.filter((unit) => unit.room !== id),
      furniture: plan.furniture.filter((piece) => piece.room !== id),
      openings: plan.openings.filter((opening) => opening.from !== id && opening.to !== id),
    },
    gone,
  );
}

function withoutSceneLights(plan: FloorPlan, lights: Set<string>): FloorPlan {
  if (!lights.size) return plan;
  return {
    ...plan,
    scenes: plan.scenes.map((scene) =>
      Array.isArray(scene.lights) ? { ...scene, lights: scene.lights.filter((entry) => !lights.has(entry.id)) } : scene,
    ),
  };
}

// A ceiling light in the middle of the room.
export function addLight(plan: FloorPlan, roomId: string): FloorPlan {
  const rect = roomRect(findRoom(plan, roomId) ?? {});
  const pos: Point = rect ? centreOf(rect) : [0, 0];
  const light: PlanLight = { id: freshId(plan, 'light'), name: freshName(plan.lights, 'Light'), room: roomId, pos, type: 'ceiling' };
  return { ...plan, lights: [...plan.lights, light] };
}

// Where a climate unit on `wall` of the rectangle hangs: the wall's middle,
// a little inside the room.
export function wallPoint(rect: Rect4, wall: string): Point {
  const inset = Math.min(0.3, rect[2] / 4, rect[3] / 4);
  const [cx, cy] = centreOf(rect);
  switch (wall) {
    case 'south':
      return [cx, round(rect[1] + rect[3] - inset)];
    case 'east':
      return [round(rect[0] + rect[2] - inset), cy];
    case 'west':
      return [round(rect[0] + inset), cy];
    default:
      return [cx, round(rect[1] + inset)];
  }
}

export function addUnit(plan: FloorPlan, roomId: string): FloorPlan {
  const rect = roomRect(findRoom(plan, roomId) ?? {});
  const unit: PlanUnit = {
    id: freshId(plan, 'ac'),
    name: freshName(plan.acs, 'Climate unit'),
    room: roomId,
    pos: rect ? wallPoint(rect, 'north') : [0, 0],
    wall: 'north',
  };
  return { ...plan, acs: [...plan.acs, unit] };
}

export function addFurniture(plan: FloorPlan, roomId: string, kind: string = 'sofa'): FloorPlan {
  const rect = roomRect(findRoom(plan, roomId) ?? {});
  const [cx, cy] = rect ? centreOf(rect) : [0, 0];
  const width = rect ? Math.min(2, rect[2] / 2) : 2;
  const depth = rect ? Math.min(1, rect[3] / 2) : 1;
  const piece: PlanFurniture = {
    id: freshId(plan, 'furniture'),
    name: kind[0].toUpperCase() + kind.slice(1),
    kind,
    room: roomId,
    rect: [round(cx - width / 2), round(cy - depth / 2), round(width), round(depth)],
  };
  return { ...plan, furniture: [...plan.furniture, piece] };
}

// The wall two rooms share, as the middle of the shared stretch and its
// direction; null when they do not touch along a wall.
export function sharedWall(a: Rect4, b: Rect4): { pos: Point; orientation: 'horizontal' | 'vertical' } | null {
  const near = (p: number, q: number) => Math.abs(p - q) < 1e-6;
  const overlap = (p0: number, p1: number, q0: number, q1: number) => [Math.max(p0, q0), Math.min(p1, q1)];
  for (const [edge, other] of [
    [a[0] + a[2], b[0]],
    [b[0] + b[2], a[0]],
  ]) {
    const [from, to] = overlap(a[1], a[1] + a[3], b[1], b[1] + b[3]);
    if (near(edge, other) && to - from > 0) return { pos: [round(edge), round((from + to) / 2)], orientation: 'vertical' };
  }
  for (const [edge, other] of [
    [a[1] + a[3], b[1]],
    [b[1] + b[3], a[1]],
  ]) {
    const [from, to] = overlap(a[0], a[0] + a[2], b[0], b[0] + b[2]);
    if (near(edge, other) && to - from > 0) return { pos: [round((from + to) / 2), round(edge)], orientation: 'horizontal' };
  }
  return null;
}

// A door of the room: on the wall it shares with `toId` when they touch,
// else in the middle of its south wall.
export function addDoor(plan: FloorPlan, fromId: string, toId?: string): FloorPlan {
  const from = roomRect(findRoom(plan, fromId) ?? {});
  const to = toId ? roomRect(findRoom(plan, toId) ?? {}) : null;
  const shared = from && to ? sharedWall(from, to) : null;
  const pos: Point = shared?.pos ?? (from ? [centreOf(from)[0], round(from[1] + from[3])] : [0, 0]);
  const door: PlanOpening = {
    id: freshId(plan, 'door'),
    name: freshName(plan.openings, 'Door'),
    type: 'door',
    from: fromId,
    ...(toId ? { to: toId } : {}),
    pos,
    orientation: shared?.orientation ?? 'horizontal',
    width: 0.9,
  };
  return { ...plan, openings: [...plan.openings, door] };
}

// A scene that switches every light of the plan on.
export function addScene(plan: FloorPlan, name?: string): FloorPlan {
  const scene: PlanScene = {
    id: freshId(plan, 'scene'),
    name: name ?? freshName(plan.scenes, 'Scene'),
    lights: plan.lights.map((light) => ({ id: light.id, power: true })),
  };
  return { ...plan, scenes: [...plan.scenes, scene] };
}

// Puts a light or climate unit in another room: it keeps its place when that
// lies in the room, else it moves to the room's middle (or its wall).
export function moveToRoom(plan: FloorPlan, list: 'lights' | 'acs', id: string, roomId: string): FloorPlan {
  const rect = roomRect(findRoom(plan, roomId) ?? {});
  const entry = (plan[list] as (PlanLight | PlanUnit)[]).find((e) => e.id === id);
  if (!entry || !rect) return updateEntry(plan, list, id, { room: roomId });
  const point = pointOf(entry);
  const inside = point && point[0] >= rect[0] && point[0] <= rect[0] + rect[2] && point[1] >= rect[1] && point[1] <= rect[1] + rect[3];
  const pos = inside ? point : list === 'acs' ? wallPoint(rect, String((entry as PlanUnit).wall)) : centreOf(rect);
  return updateEntry(plan, list, id, { room: roomId, pos });
}

// Moves a point-placed entry (light, climate unit, opening) to `pos`, and a
// light or unit into the room it now stands in.
export function placeAt(plan: FloorPlan, list: 'lights' | 'acs' | 'openings', id: string, pos: Point): FloorPlan {
  const point: Point = [coordinate(pos[0]), coordinate(pos[1])];
  const changes: Record<string, unknown> = { pos: point };
  if (list !== 'openings') {
    const room = roomAt(plan, point);
    if (room) changes.room = room.id;
  }
  return updateEntry(plan, list, id, changes);
}

// Moves or resizes a rectangle-placed entry (room, furniture).
export function setRect(plan: FloorPlan, list: 'rooms' | 'furniture', id: string, rect: Rect4): FloorPlan {
  const size = (value: number) => clamp(round(value), GRID / 5, MAX_COORDINATE);
  const next: Rect4 = [coordinate(rect[0]), coordinate(rect[1]), size(rect[2]), size(rect[3])];
  if (list === 'rooms') {
    const room = findRoom(plan, id);
    const old = room && roomRect(room);
    if (old && old[2] === next[2] && old[3] === next[3]) return moveRoom(plan, id, next[0] - old[0], next[1] - old[1]);
  }
  return updateEntry(plan, list, id, { rect: next });
}

// The device a light or unit shows, as stored.
export function linkOf(entry: { link?: unknown }): string | null {
  const link = entry.link;
  return isObject(link) && typeof link.id === 'string' && link.id ? link.id : null;
}

export function linkTo(deviceId: string | null): DeviceLink | undefined {
  return deviceId ? { service: LINK_SERVICE, id: deviceId } : undefined;
}
