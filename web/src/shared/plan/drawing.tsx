// The floor plan drawn in SVG, in the plan's own metres: rooms with their
// floor finish and name, furniture, doors and windows, lights (lit when their
// linked device is on, brighter with its brightness) and climate units on
// their wall. The editor, the room view and the quick panel's small map share
// it: the map is one picture; in the editor and the room view every room,
// light, unit, piece and opening is a control of its own (a focusable button
// with a name), and the page decides what a press does. It reads the
// records of the devices the plan links, and those alone (the store's
// deviceLookup: a push that changes another device leaves it as it was).
import { useId } from 'preact/hooks';

import type { DeviceRecord } from '../../bridge/methods';
import type { DeviceLookup } from '../../state/store';
import {
  bounds,
  displayName,
  type FloorPlan,
  type ListKey,
  linkOf,
  pointOf,
  type Rect4,
  roomRect,
} from './plan';

export interface Selection {
  list: ListKey;
  id: string;
}

export type DrawingMode = 'map' | 'viewer' | 'editor';

export interface LightState {
  linked: boolean;
  device?: DeviceRecord;
  on: boolean;
  brightness: number | null;
  available: boolean;
}

export function lightState(entry: { link?: unknown }, devices: DeviceLookup): LightState {
  const id = linkOf(entry);
  const device = id ? devices.get(id) : undefined;
  const state = device && typeof device.state === 'object' && device.state !== null ? device.state : {};
  const brightness = typeof state.brightness === 'number' && Number.isFinite(state.brightness) ? state.brightness : null;
  return {
    linked: Boolean(id),
    device,
    on: state.power === true,
    brightness,
    available: device?.available === true,
  };
}

// What a light says about itself: its name, its device's and its state.
export function lightLabel(entry: { id?: unknown; name?: unknown; link?: unknown }, devices: DeviceLookup) {
  const state = lightState(entry, devices);
  const name = displayName(entry, 'Light');
  if (!state.linked) return `${name}, not linked to a device`;
  if (!state.device) return `${name}, its device is missing`;
  if (!state.available) return `${name}, unavailable`;
  if (!state.on) return `${name}, off`;
  return state.brightness === null ? `${name}, on` : `${name}, on at ${Math.round(state.brightness)}%`;
}

function unitReading(device: DeviceRecord | undefined): string {
  if (!device || typeof device.state !== 'object' || device.state === null) return '';
  const state = device.state as Record<string, unknown>;
  const value = [state.roomTemperature, state.temperature, state.target].find(
    (v): v is number => typeof v === 'number' && Number.isFinite(v),
  );
  return value === undefined ? '' : `${Math.round(value * 10) / 10}°`;
}

export function unitLabel(entry: { id?: unknown; name?: unknown; link?: unknown }, devices: DeviceLookup) {
  const id = linkOf(entry);
  const device = id ? devices.get(id) : undefined;
  const name = displayName(entry, 'Climate unit');
  if (!id) return `${name}, not linked to a device`;
  if (!device) return `${name}, its device is missing`;
  const state = (device.state ?? {}) as Record<string, unknown>;
  const parts = [name];
  if (state.power === false) parts.push('off');
  else if (typeof state.mode === 'string') parts.push(state.mode.replace(/_/g, ' '));
  const reading = unitReading(device);
  if (reading) parts.push(reading);
  return parts.join(', ');
}

export function PlanDrawing(props: {
  plan: FloorPlan;
  mode: DrawingMode;
  devices: DeviceLookup;
  label: string;
  selected?: Selection | null;
  // The area drawn, in metres (default: the plan's extent).
  view?: { x: number; y: number; width: number; height: number };
  onActivate?: (item: Selection, event: Event) => void;
  onItemPointerDown?: (item: Selection, event: PointerEvent) => void;
  onItemKeyDown?: (item: Selection, event: KeyboardEvent) => void;
  // The corner handle of the selected room or piece (editor only): the
  // pointer changes its size there (Shift and the arrow keys do it from the
  // keyboard).
  onHandlePointerDown?: (item: Selection, event: PointerEvent) => void;
  onBackgroundPointerDown?: (event: PointerEvent) => void;
  svgRef?: { current: SVGSVGElement | null };
  class?: string;
}) {
  const { plan, mode, devices } = props;
  const gridId = useId();
  const glowId = useId();
  const area = props.view ?? bounds(plan);
  const interactive = mode !== 'map';
  const isSelected = (list: ListKey, id: string) => props.selected?.list === list && props.selected.id === id;

  // The attributes that make one piece a control.
  function control(list: ListKey, id: string, label: string): Record<string, unknown> {
    if (!interactive) return {};
    const item = { list, id };
    return {
      role: 'button',
      tabIndex: 0,
      'aria-label': label,
      'aria-pressed': mode === 'editor' ? isSelected(list, id) : undefined,
      'data-item': `${list}:${id}`,
      onClick: (event: Event) => props.onActivate?.(item, event),
      onKeyDown: (event: KeyboardEvent) => {
        if (event.key === 'Enter' || event.key === ' ') {
          event.preventDefault();
          props.onActivate?.(item, event);
          return;
        }
        props.onItemKeyDown?.(item, event);
      },
      onPointerDown: props.onItemPointerDown ? (event: PointerEvent) => props.onItemPointerDown!(item, event) : undefined,
    };
  }

  const text = (size: number) => ({ 'font-size': size, 'aria-hidden': 'true' as const });
  // A room's name in proportion to the room, within bounds.
  const roomText = (rect: Rect4) => Math.max(0.2, Math.min(0.4, Math.min(rect[2], rect[3]) / 14));

  return (
    <svg
      ref={props.svgRef}
      class={`plan-drawing mode-${mode}${props.class ? ` ${props.class}` : ''}`}
      viewBox={`${area.x} ${area.y} ${area.width} ${area.height}`}
      preserveAspectRatio="xMidYMid meet"
      role={interactive ? 'group' : 'img'}
      aria-label={props.label}
      onPointerDown={props.onBackgroundPointerDown ? (event) => props.onBackgroundPointerDown!(event as PointerEvent) : undefined}
    >
      <defs>
        <pattern id={gridId} width="0.5" height="0.5" patternUnits="userSpaceOnUse">
          <path d="M 0.5 0 L 0 0 0 0.5" class="plan-grid-line" fill="none" vector-effect="non-scaling-stroke" />
        </pattern>
        <radialGradient id={glowId}>
          <stop offset="0" class="plan-glow-core" />
          <stop offset="1" class="plan-glow-edge" />
        </radialGradient>
      </defs>
      {mode === 'editor' && (
        // Wider than the drawn area: the grid fills the stage around it.
        <rect
          class="plan-grid"
          x={area.x - 3 * area.width}
          y={area.y - 3 * area.height}
          width={7 * area.width}
          height={7 * area.height}
          fill={`url(#${gridId})`}
        />
      )}
      <g class="plan-rooms">
        {plan.rooms.map((room) => {
          const rect = roomRect(room);
          if (!rect) return null;
          const name = displayName(room, 'Room');
          return (
            <g
              key={room.id}
              class={`plan-room${isSelected('rooms', room.id) ? ' selected' : ''}`}
              {...control('rooms', room.id, `Room ${name}`)}
            >
              <rect
                class={`room-floor floor-${typeof room.floor === 'string' ? room.floor : 'oak'}`}
                x={rect[0]}
                y={rect[1]}
                width={rect[2]}
                height={rect[3]}
                vector-effect="non-scaling-stroke"
              />
              {mode !== 'map' || rect[2] > 1.5 ? (
                <text class="room-name" x={rect[0] + 0.2} y={rect[1] + 0.2 + roomText(rect)} {...text(roomText(rect))}>
                  {name}
                </text>
              ) : null}
            </g>
          );
        })}
      </g>
      <g class="plan-furniture">
        {plan.furniture.map((piece) => {
          const rect = roomRect(piece);
          if (!rect) return null;
          const name = displayName(piece, 'Furniture');
          return (
            <g
              key={piece.id}
              class={`plan-piece${isSelected('furniture', piece.id) ? ' selected' : ''}`}
              {...(mode === 'editor' ? control('furniture', piece.id, `Furniture ${name}`) : { 'aria-hidden': 'true' })}
            >
              <rect x={rect[0]} y={rect[1]} width={rect[2]} height={rect[3]} rx={0.08} vector-effect="non-scaling-stroke" />
              {mode === 'editor' && rect[2] >= 0.8 && (
                <text x={rect[0] + rect[2] / 2} y={rect[1] + rect[3] / 2 + 0.09} text-anchor="middle" {...text(0.24)}>
                  {name}
                </text>
              )}
            </g>
          );
        })}
      </g>
      <g class="plan-openings">
        {plan.openings.map((opening) => {
          const point = pointOf(opening);
          if (!point) return null;
          const half = (typeof opening.width === 'number' && opening.width > 0 ? Math.min(opening.width, 4) : 0.9) / 2;
          const vertical = opening.orientation === 'vertical';
          const [x1, y1, x2, y2] = vertical
            ? [point[0], point[1] - half, point[0], point[1] + half]
            : [point[0] - half, point[1], point[0] + half, point[1]];
          const name = displayName(opening, opening.type === 'window' ? 'Window' : 'Door');
          return (
            <g
              key={opening.id}
              class={`plan-opening type-${opening.type === 'window' ? 'window' : 'door'}${isSelected('openings', opening.id) ? ' selected' : ''}`}
              {...(mode === 'editor' ? control('openings', opening.id, `Opening ${name}`) : { 'aria-hidden': 'true' })}
            >
              <line class="opening-gap" x1={x1} y1={y1} x2={x2} y2={y2} vector-effect="non-scaling-stroke" />
              <line class="opening-mark" x1={x1} y1={y1} x2={x2} y2={y2} vector-effect="non-scaling-stroke" />
            </g>
          );
        })}
      </g>
      <g class="plan-units">
        {plan.acs.map((unit) => {
          const point = pointOf(unit);
          if (!point) return null;
          const sideways = unit.wall === 'east' || unit.wall === 'west';
          const [w, h] = sideways ? [0.28, 0.9] : [0.9, 0.28];
          const id = linkOf(unit);
          const reading = unitReading(id ? devices.get(id) : undefined);
          return (
            <g
              key={unit.id}
              class={`plan-unit${isSelected('acs', unit.id) ? ' selected' : ''}`}
              {...control('acs', unit.id, unitLabel(unit, devices))}
            >
              <rect x={point[0] - w / 2} y={point[1] - h / 2} width={w} height={h} rx={0.08} vector-effect="non-scaling-stroke" />
              {reading && mode !== 'map' && (
                <text x={point[0]} y={point[1] + (sideways ? 0 : 0.55)} text-anchor="middle" {...text(0.28)}>
                  {reading}
                </text>
              )}
            </g>
          );
        })}
      </g>
      <g class="plan-lights">
        {plan.lights.map((light) => {
          const point = pointOf(light);
          if (!point) return null;
          const state = lightState(light, devices);
          const lit = state.on && state.available;
          const glow = lit ? 0.5 + 0.7 * ((state.brightness ?? 100) / 100) : 0;
          return (
            <g
              key={light.id}
              class={`plan-light${lit ? ' on' : ''}${state.linked ? '' : ' unlinked'}${isSelected('lights', light.id) ? ' selected' : ''}`}
              data-state={lit ? 'on' : 'off'}
              {...control('lights', light.id, lightLabel(light, devices))}
            >
              {lit && <circle class="light-glow" cx={point[0]} cy={point[1]} r={glow} fill={`url(#${glowId})`} />}
              <circle class="light-hit" cx={point[0]} cy={point[1]} r={0.42} />
              <circle class="light-bulb" cx={point[0]} cy={point[1]} r={0.2} vector-effect="non-scaling-stroke" />
            </g>
          );
        })}
      </g>
      {mode === 'editor' && props.selected && props.onHandlePointerDown && sizeHandle(props.selected)}
    </svg>
  );

  function sizeHandle(item: Selection) {
    if (item.list !== 'rooms' && item.list !== 'furniture') return null;
    const entry = (plan[item.list] as { id: string; rect?: unknown }[]).find((e) => e.id === item.id);
    const rect = entry && roomRect(entry);
    if (!rect) return null;
    const size = Math.max(0.25, Math.min(0.4, area.width / 60));
    return (
      <rect
        class="size-handle"
        aria-hidden="true"
        x={rect[0] + rect[2] - size / 2}
        y={rect[1] + rect[3] - size / 2}
        width={size}
        height={size}
        vector-effect="non-scaling-stroke"
        onPointerDown={(event) => props.onHandlePointerDown!(item, event as PointerEvent)}
      />
    );
  }
}

// A point of the drawing (client pixels) in plan metres.
export function planPoint(svg: SVGSVGElement, clientX: number, clientY: number): [number, number] {
  const matrix = svg.getScreenCTM();
  if (!matrix) return [0, 0];
  const point = new DOMPoint(clientX, clientY).matrixTransform(matrix.inverse());
  return [point.x, point.y];
}

export type { Rect4 };
