// The overview: the home's devices as tiles placed by the "overviewLayout"
// preference. Tiles are arranged by dragging their header and their corner
// (or from the keyboard) in arrange mode, and hidden, shown, minimized,
// maximized and resized from their menus; every change is saved with
// "preferences.save". While a save waits the new arrangement shows; a
// refusal shows the native sentence in a note at the window's foot (a line
// over the tiles would move them all) and the stored arrangement comes back.
// The offers to enable devices stand above the tiles in places kept for
// them (devices/enable_offer.tsx).
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import type { LayoutItem } from '../../bridge/methods';
import type { RecordShape, Store } from '../../state/store';
import { Dialog } from '../../ui/dialog';
import { NoDevices } from '../../ui/empty_state';
import { Icon } from '../../ui/icons';
import { useKeyed, useKeyedValue } from '../../ui/memo';
import { Name } from '../../ui/name';
import type { Size } from '../../ui/measured';
import type { Box } from '../../ui/packing';
import { useTileCanvas } from '../../ui/tile_canvas';
import { showToast } from '../../ui/toast';
import { EnableOffers } from '../devices/enable_offer';
import { tileSizeOf } from '../../shared/tiles/controls';
import {
  arrange,
  deviceIdOf,
  GRID,
  layoutPreferences,
  moveTile,
  place,
  type Rect,
  rectOf,
  type TileSize,
  update,
} from '../../shared/tiles/layout';
import { DeviceTile, tileBoxStyle, tileLayoutActions, useShownTiles } from '../../shared/tiles/tile';
import { countText } from '../../shared/text';

// Below this canvas width the tiles stand in one column in reading order.
const STACKED_BELOW = 520;
const KEY_STEP = GRID * 2;

// The devices to place, in room and name order, with their tile sizes: the
// same list while the same devices stand in the same order at the same
// sizes (a device renamed in its place, or another excluded, changes none),
// found by comparing them in place, one by one. Kept while the page lives,
// like the layouts worked out for it (at most two widths: the canvas's width
// as last measured, and a new one once it is measured otherwise), the
// canvas's width and the tiles' sizes as last measured, so an overview
// opened again finds its layout made (arranging the tiles costs the home's
// size) and its tiles placed at the width and heights they will have, unless
// a device, the stored layout or the width changed: a first layout at a
// guessed width or heights would be made again, and every tile drawn again,
// as soon as the canvas and its tiles are measured, before the first frame.
type Placing = { id: string; size: TileSize }[];
let placed: { byRoom: Map<string, RecordShape[]>; placing: Placing } | null = null;
let layouts: { stored: unknown; placing: Placing; width: number; base: LayoutItem[] }[] = [];
let measuredWidth = 0;
const measuredSizes = new Map<string, Size>();

function samePlacing(byRoom: Map<string, RecordShape[]>): Placing {
  if (placed?.byRoom === byRoom) return placed.placing;
  let placing = placed?.placing ?? [];
  let index = 0;
  const same = [...byRoom.values()].every((devices) =>
    devices.every((device) => {
      const was = placing[index++];
      return was !== undefined && was.id === device.id && was.size === tileSizeOf(device);
    }),
  );
  if (!same || index !== placing.length)
    placing = [...byRoom.values()].flat().map((device) => ({ id: device.id, size: tileSizeOf(device) }));
  placed = { byRoom, placing };
  return placing;
}

function layoutOf(stored: unknown, placing: Placing, width: number): LayoutItem[] {
  const found = layouts.find((layout) => layout.stored === stored && layout.placing === placing && layout.width === width);
  if (found) return found.base;
  const base = arrange(stored, placing, width);
  layouts = [{ stored, placing, width, base }, ...layouts.slice(0, 1)];
  return base;
}

interface Drag {
  id: string;
  mode: 'move' | 'resize';
  startX: number;
  startY: number;
  start: Rect;
  rect: Rect;
}

export function Overview({ store }: { store: Store }) {
  const canvasRef = useRef<HTMLDivElement>(null);
  const [canvas, setCanvas] = useState(measuredWidth);
  const [draft, setDraft] = useState<LayoutItem[] | null>(null);
  const [arranging, setArranging] = useState(false);
  const [saving, setSaving] = useState(false);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [showHidden, setShowHidden] = useState(false);

  useLayoutEffect(() => {
    const element = canvasRef.current;
    if (!element) return undefined;
    const measure = () => {
      measuredWidth = element.clientWidth;
      setCanvas(measuredWidth);
    };
    measure();
    // Measured at the next frame: the new width may change the page's height
    // and so its scroll bar, which would resize the canvas again within the
    // same observation.
    let frame = 0;
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(measure);
    });
    observer.observe(element);
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, []);

  // Devices the layout does not place yet come in room and name order, so
  // they keep their places from one state to the next. The layout is worked
  // out again only when what it depends on changed: the stored items, the
  // devices' ids and tile sizes, the width. The overview reads the devices'
  // shapes alone (state/store.ts), so a push that changes a device's state
  // draws its tile again and nothing else.
  const byRoom = store.devicesByRoom.value;
  const placing = samePlacing(byRoom);
  const byId = store.deviceShapesById.value;
  const given = store.preferences.value.overviewLayout;
  const stored = useKeyedValue(given, useMemo(() => JSON.stringify(given ?? null), [given]));
  const width = canvas > 0 ? canvas : 800;
  const base = useMemo(() => layoutOf(stored, placing, width), [stored, placing, width]);
  const items = draft ?? base;

  async function save(next: LayoutItem[]) {
    setDraft(next);
    setSaving(true);
    try {
      await call('preferences.save', layoutPreferences('overview', next, width));
    } catch (error) {
      showToast(sentenceOf(error), true);
    } finally {
      setDraft(null);
      setSaving(false);
      setArranging(false);
    }
  }

  const stacked = canvas > 0 && canvas < STACKED_BELOW;
  const { shown, maximized, itemsById, slots, estimate } = useShownTiles(items, byId, width, stacked);
  const hidden = useMemo(
    () => items.filter((item) => item.hidden && byId.has(deviceIdOf(item.id) ?? '')),
    [items, byId],
  );
  // The host's editDevice: the device's tile comes into view with focus
  // (its settings open over it, and focus comes back to it when they close).
  const editing = store.editingDevice.value;
  const revealed = editing ? `device:${editing}` : null;
  const { boxes, height: packedHeight, shown: onPage } = useTileCanvas(
    canvasRef,
    slots,
    arranging ? 'kept' : 'packed',
    width,
    estimate,
    revealed,
    measuredSizes,
  );
  useEffect(() => {
    if (!editing) return;
    const tile = canvasRef.current?.querySelector<HTMLElement>(`[data-tile="device:${CSS.escape(editing)}"]`);
    tile?.scrollIntoView({ block: 'nearest' });
    tile?.querySelector<HTMLElement>('button, input, select')?.focus();
  }, [editing]);

  // What the tiles call: the same functions from one render to the next
  // (so a tile that did not change is not drawn again), acting on the
  // layout as it is when they are called.
  const latest = useRef({ base, items, width, boxes, slots, save, drag });
  latest.current = { base, items, width, boxes, slots, save, drag };
  const handlersOf = useKeyed((id) => ({
    layout: tileLayoutActions(id, () => latest.current),
    onArrangeKey: (event: KeyboardEvent) => onArrangeKey(id, event),
    onDragStart: (event: PointerEvent, mode: 'move' | 'resize') => startDrag(id, event, mode),
  }));

  // The tile's rectangle as it shows: its place, as high as its content.
  function shownRect(id: string): Rect | null {
    const box = latest.current.boxes.get(id);
    return box ? { left: box.left, top: box.top, width: box.width, height: box.height } : null;
  }

  function startDrag(id: string, event: PointerEvent, mode: 'move' | 'resize') {
    if (event.button !== 0) return;
    const target = event.target as HTMLElement;
    if (mode === 'move' && target.closest('button, input, select, a')) return;
    const rect = shownRect(id);
    if (!rect) return;
    event.preventDefault();
    (event.currentTarget as HTMLElement).setPointerCapture?.(event.pointerId);
    // A move keeps the tile's own least height; a resize starts from what shows.
    const least = latest.current.slots.find((s) => s.id === id)!.least;
    const start = mode === 'move' ? { ...rect, height: Math.max(least, 1) } : rect;
    setDrag({ id, mode, startX: event.clientX, startY: event.clientY, start, rect: start });
  }

  function onPointerMove(event: PointerEvent) {
    if (!drag) return;
    const dx = event.clientX - drag.startX;
    const dy = event.clientY - drag.startY;
    const rect =
      drag.mode === 'move'
        ? { ...drag.start, left: drag.start.left + dx, top: Math.max(0, drag.start.top + dy) }
        : { ...drag.start, width: drag.start.width + dx, height: drag.start.height + dy };
    setDrag({ ...drag, rect });
  }

  function onPointerUp() {
    if (!drag) return;
    setDraft(moveTile(items, drag.id, drag.rect, width));
    setDrag(null);
  }

  function onArrangeKey(id: string, event: KeyboardEvent) {
    if (event.target !== event.currentTarget) return;
    const moves: Record<string, [number, number]> = {
      ArrowLeft: [-KEY_STEP, 0],
      ArrowRight: [KEY_STEP, 0],
      ArrowUp: [0, -KEY_STEP],
      ArrowDown: [0, KEY_STEP],
    };
    const move = moves[event.key];
    if (!move) return;
    event.preventDefault();
    const { items, width } = latest.current;
    const item = items.find((i) => i.id === id);
    if (!item) return;
    const rect = rectOf(item, width);
    const next = event.shiftKey
      ? { ...rect, width: rect.width + move[0], height: (shownRect(id)?.height ?? rect.height) + move[1] }
      : { ...rect, left: rect.left + move[0], top: Math.max(0, rect.top + move[1]) };
    setDraft(moveTile(items, id, next, width));
  }

  // Arranging starts from what shows: every tile at its packed place (also
  // one that stands elsewhere than its own columns, in a hole it fills).
  const beginArranging = () => {
    setDraft(
      base.map((item) => {
        const box = boxes.get(item.id);
        if (!box || stacked) return item;
        const moved = Math.round(box.left) !== rectOf(item, width).left;
        return { ...item, ...(moved ? { x: Math.round((box.left / width) * 1e6) / 1e6 } : {}), y: Math.round(box.top) };
      }),
    );
    setArranging(true);
  };
  const cancelArranging = () => {
    setDraft(null);
    setArranging(false);
  };

  const height = Math.max(packedHeight, drag ? drag.rect.top + drag.rect.height : 0);

  return (
    <section
      class="section overview"
      aria-labelledby="section-title"
      onKeyDown={(event) => {
        if (arranging && event.key === 'Escape') cancelArranging();
      }}
    >
      <header class="section-head">
        <div>
          <h1 id="section-title">Overview</h1>
          {store.homeName.value && (
            <p class="section-sub">
              <Name text={store.homeName.value} lines={2} />
            </p>
          )}
        </div>
        <div class="toolbar">
          {saving && (
            <span class="saving" role="status">
              Saving…
            </span>
          )}
          {hidden.length > 0 && !arranging && (
            <button type="button" class="button" onClick={() => setShowHidden(true)}>
              <Icon name="show" size={18} />
              <span>Hidden tiles ({countText(hidden.length)})</span>
            </button>
          )}
          {arranging ? (
            <>
              <button type="button" class="button" onClick={cancelArranging}>
                Cancel
              </button>
              <button type="button" class="button primary" disabled={saving} onClick={() => save(items)}>
                Done
              </button>
            </>
          ) : (
            shown.length > 0 &&
            !stacked &&
            !maximized && (
              <button type="button" class="button" onClick={beginArranging}>
                <Icon name="arrange" size={18} />
                <span>Arrange</span>
              </button>
            )
          )}
        </div>
      </header>
      <EnableOffers store={store} />
      {placing.length === 0 ? (
        <NoDevices onConnect={() => store.navigate('connections')} />
      ) : null}
      <div
        ref={canvasRef}
        class={`canvas${stacked ? ' narrow' : ''}${arranging ? ' arranging' : ''}${maximized ? ' has-maximized' : ''}`}
        style={maximized ? undefined : { height: `${height}px` }}
        onPointerMove={drag ? (event) => onPointerMove(event as PointerEvent) : undefined}
        onPointerUp={drag ? onPointerUp : undefined}
        onPointerCancel={drag ? () => setDrag(null) : undefined}
      >
        {maximized ? (
          <DeviceTile
            key={maximized.id}
            store={store}
            id={deviceIdOf(maximized.id)!}
            item={maximized}
            full
            arranging={arranging}
            {...handlersOf(maximized.id)}
          />
        ) : (
          onPage.map((slot) => {
            const item = itemsById.get(slot.id)!;
            const floating = drag?.id === slot.id ? drag.rect : null;
            const box: Box = floating ?? boxes.get(slot.id)!;
            return (
              <DeviceTile
                key={item.id}
                store={store}
                id={deviceIdOf(item.id)!}
                item={item}
                full={false}
                arranging={arranging}
                style={tileBoxStyle(box, floating ? floating.height : slot.least)}
                {...handlersOf(item.id)}
              />
            );
          })
        )}
      </div>
      <Dialog
        title="Hidden tiles"
        open={showHidden}
        onClose={() => setShowHidden(false)}
        actions={
          <button type="button" class="button" onClick={() => setShowHidden(false)}>
            Close
          </button>
        }
      >
        {hidden.length === 0 ? (
          <p>No tile is hidden.</p>
        ) : (
          <ul class="plain-list">
            {hidden.map((item) => {
              const { name } = byId.get(deviceIdOf(item.id)!)!;
              return (
                <li key={item.id}>
                  <Name text={name} lines={2} class="grow" />
                  <button
                    type="button"
                    class="button"
                    aria-label={`Show ${name}`}
                    onClick={() => {
                      const shownAgain = place(update(base, item.id, { hidden: false }), width);
                      const again = shownAgain.find((i) => i.id === item.id)!;
                      save(moveTile(shownAgain, item.id, rectOf(again, width), width));
                    }}
                  >
                    Show
                  </button>
                </li>
              );
            })}
          </ul>
        )}
      </Dialog>
    </section>
  );
}
