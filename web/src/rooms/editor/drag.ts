// Moving and sizing the editor's pieces: the plan after a piece moved or was
// resized by some metres (snapped to the grid: rooms and furniture to whole
// cells, lights and units to half cells, doors to fifths), and the pointer
// drag that previews it. A drag starts on a piece (or on a room's or a piece
// of furniture's corner handle, which resizes), shows the moved plan while
// the pointer moves, keeps the drawn area still meanwhile, and hands the
// result to `commit` when the pointer is let go; a press that moves less
// than half a cell changes nothing. A scene has no place: pressing it only
// selects it.
import { useState } from 'preact/hooks';

import { planPoint, type Selection } from '../../shared/plan/drawing';
import { bounds, type FloorPlan, GRID, placeAt, pointOf, roomRect, setRect, snap } from '../../shared/plan/plan';

// The plan `from` with the piece moved by (dx, dy) metres.
export function moved(from: FloorPlan, item: Selection, dx: number, dy: number): FloorPlan {
  const entry = (from[item.list] as Record<string, unknown>[]).find((e) => e.id === item.id);
  if (!entry) return from;
  if (item.list === 'rooms' || item.list === 'furniture') {
    const rect = roomRect(entry);
    if (!rect) return from;
    return setRect(from, item.list, item.id, [snap(rect[0] + dx), snap(rect[1] + dy), rect[2], rect[3]]);
  }
  if (item.list === 'lights' || item.list === 'acs' || item.list === 'openings') {
    const point = pointOf(entry);
    if (!point) return from;
    const step = item.list === 'openings' ? GRID / 5 : GRID / 2;
    return placeAt(from, item.list, item.id, [snap(point[0] + dx, step), snap(point[1] + dy, step)]);
  }
  return from;
}

// The plan `from` with a room or a piece of furniture wider by dw and deeper
// by dh metres (at least one cell each way).
export function resized(from: FloorPlan, item: Selection, dw: number, dh: number): FloorPlan {
  if (item.list !== 'rooms' && item.list !== 'furniture') return from;
  const entry = (from[item.list] as Record<string, unknown>[]).find((e) => e.id === item.id);
  const rect = entry && roomRect(entry);
  if (!rect) return from;
  const width = Math.max(GRID, snap(rect[2] + dw));
  const height = Math.max(GRID, snap(rect[3] + dh));
  return setRect(from, item.list, item.id, [rect[0], rect[1], width, height]);
}

interface Drag {
  item: Selection;
  resizing: boolean;
  start: [number, number];
  from: FloorPlan;
  moved: boolean;
}

export function usePlanDrag(options: {
  plan: FloorPlan;
  svgRef: { current: SVGSVGElement | null };
  select: (item: Selection) => void;
  commit: (next: FloorPlan) => void;
}) {
  const [drag, setDrag] = useState<Drag | null>(null);
  const [preview, setPreview] = useState<FloorPlan | null>(null);
  // The drawn area stays put while a drag runs.
  const [frozenView, setFrozenView] = useState<ReturnType<typeof bounds> | null>(null);

  function start(item: Selection, event: PointerEvent, resizing: boolean) {
    const svg = options.svgRef.current;
    if (event.button !== 0 || !svg) return;
    event.stopPropagation();
    options.select(item);
    if (item.list === 'scenes') return;
    (event.currentTarget as Element).setPointerCapture?.(event.pointerId);
    setFrozenView(bounds(options.plan, 1.5));
    const at = planPoint(svg, event.clientX, event.clientY);
    setDrag({ item, resizing, start: at, from: options.plan, moved: false });
  }

  function move(event: PointerEvent) {
    const svg = options.svgRef.current;
    if (!drag || !svg) return;
    const [x, y] = planPoint(svg, event.clientX, event.clientY);
    const dx = x - drag.start[0];
    const dy = y - drag.start[1];
    if (!drag.moved && Math.hypot(dx, dy) < GRID / 2) return;
    if (!drag.moved) setDrag({ ...drag, moved: true });
    setPreview(drag.resizing ? resized(drag.from, drag.item, dx, dy) : moved(drag.from, drag.item, dx, dy));
  }

  function end() {
    if (!drag) return;
    if (preview && preview !== drag.from) options.commit(preview);
    cancel();
  }

  function cancel() {
    setPreview(null);
    setDrag(null);
    setFrozenView(null);
  }

  return {
    preview,
    frozenView,
    start,
    // The stage's pointer handlers while a drag runs.
    stage: drag
      ? {
          onPointerMove: (event: Event) => move(event as PointerEvent),
          onPointerUp: end,
          onPointerCancel: cancel,
        }
      : {},
  };
}
