// The quick panel (menu/index.html): quick controls of the home in the status
// item's callout. Its tiles are the overview's device tiles, placed by the
// "menuLayout" preference (favourites first while none is stored), with power
// and brightness at a click; their menus open the device in the main window
// ("device.open"), its settings ("device.edit.open") or change the panel's
// layout ("preferences.save"). The floor plan ("roomPlan") is a small map
// that opens the room view. The warnings, and the sentence of a refused
// button or menu entry, stand below the tiles, so one that comes or goes
// never moves a control; so does the note of a page loaded again after its
// web process ended, until the panel is first hidden. The panel asks the host to fit its
// content ("menu.resize") and closes on Escape ("menu.close"); while hidden it
// measures nothing. Where the callout's surface is see-through, the page's
// background is too.
import { useComputed } from '@preact/signals';
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../bridge/bridge';
import type { LayoutItem } from '../bridge/methods';
import { deviceIdOf, layoutPreferences } from '../shared/tiles/layout';
import { DeviceTile, tileBoxStyle, tileLayoutActions, useShownTiles } from '../shared/tiles/tile';
import { PlanDrawing } from '../shared/plan/drawing';
import { planName, readPlan } from '../shared/plan/plan';
import type { Store } from '../state/store';
import { EmptyState } from '../ui/empty_state';
import { Icon } from '../ui/icons';
import { useKeyed } from '../ui/memo';
import type { MenuAction } from '../ui/menu';
import { Name } from '../ui/name';
import { useTileCanvas } from '../ui/tile_canvas';
import { panelItems, panelSize } from './layout';
import { countText } from '../shared/text';

// Below this canvas width the tiles stand in one column.
const STACKED_BELOW = 440;

function useCanvasWidth(ref: { current: HTMLElement | null }, active: boolean): number {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const element = ref.current;
    if (!element || !active) return undefined;
    const measure = () => setWidth(element.clientWidth);
    measure();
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
  }, [ref, active]);
  return width;
}

// Asks the host for the content's size whenever it changes, while shown.
function useFitToContent(ref: { current: HTMLElement | null }, active: boolean) {
  const asked = useRef('');
  useEffect(() => {
    const element = ref.current;
    if (!element || !active) return undefined;
    let frame = 0;
    const fit = () => {
      const size = panelSize(window.innerWidth, element.scrollHeight);
      const key = `${size.width}x${size.height}`;
      if (key === asked.current) return;
      asked.current = key;
      call('menu.resize', size).catch(() => {
        asked.current = '';
      });
    };
    const observer = new ResizeObserver(() => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(fit);
    });
    observer.observe(element);
    fit();
    return () => {
      cancelAnimationFrame(frame);
      observer.disconnect();
    };
  }, [ref, active]);
}

// The refusal of the panel's last request, then the warnings, last in the
// panel. While the panel shows, their place keeps the greatest height it has
// had (empty once they have gone), so a panel scrolled to its end does not
// move either; hidden, it gives the place back.
function Warnings({
  store,
  visible,
  refusal,
  notice,
}: {
  store: Store;
  visible: boolean;
  refusal: string | null;
  notice: string | null;
}) {
  const warnings = store.warnings.value;
  const place = useRef<HTMLDivElement>(null);
  const [kept, setKept] = useState(0);
  useLayoutEffect(() => {
    if (!visible) {
      if (kept) setKept(0);
      return;
    }
    const height = place.current?.offsetHeight ?? 0;
    if (height > kept) setKept(height);
  }, [visible, kept, warnings, refusal, notice]);
  if (!warnings.length && !refusal && !notice && !kept) return null;
  return (
    <div class="panel-warnings-place" ref={place} style={{ minHeight: `${kept}px` }}>
      {refusal ? (
        <p class="inline-error" role="alert">
          {refusal}
        </p>
      ) : (
        notice && (
          <p class="muted" role="status">
            {notice}
          </p>
        )
      )}
      {warnings.length > 0 && (
        <section class="panel-warnings" aria-label="Warnings">
          {warnings.slice(0, 3).map((warning, index) => (
            <p class="warning-row" key={`${index}:${warning}`}>
              <Icon name="warning" />
              <span class="warning-text">{warning}</span>
            </p>
          ))}
          {warnings.length > 3 && (
            <button type="button" class="button flat" onClick={() => call('section.open', { section: 'overview' })}>
              {`${countText(warnings.length - 3)} more in Orvello`}
            </button>
          )}
        </section>
      )}
    </div>
  );
}

export function QuickPanel({ store, notice: bootNotice = null }: { store: Store; notice?: string | null }) {
  const content = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const visible = store.visible.value;
  const canvas = useCanvasWidth(canvasRef, visible);
  useFitToContent(content, visible);
  const [refusal, setRefusal] = useState<string | null>(null);
  // Said once: gone once the panel has been hidden after showing it.
  const [notice, setNotice] = useState(bootNotice);
  const shownOnce = useRef(false);
  useEffect(() => {
    if (visible) shownOnce.current = true;
    else if (shownOnce.current) setNotice(null);
  }, [visible]);
  const [draft, setDraft] = useState<LayoutItem[] | null>(null);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (document.querySelector('dialog[open], .menu')) return;
      call('menu.close', {}).catch(() => undefined);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  // The devices' shapes (state/store.ts), the floor plan and the surface:
  // a push that changes a device's state draws only that device's tile (and
  // the map, when a light it shows changed).
  const devices = store.deviceShapes.value;
  const byId = store.deviceShapesById.value;
  const preferences = store.preferences.value;
  const width = canvas > 0 ? canvas : Math.max(200, window.innerWidth - 32);
  const base = useMemo(() => panelItems(preferences.menuLayout, devices, width), [preferences.menuLayout, devices, width]);
  const items = draft ?? base;
  const stacked = canvas > 0 && canvas < STACKED_BELOW;
  const { shown, maximized, itemsById, slots, estimate } = useShownTiles(items, byId, width, stacked);
  const roomPlan = useComputed(() => store.document.value.roomPlan).value;
  const plan = useMemo(() => readPlan(roomPlan), [roomPlan]);
  const material = useComputed(() => store.document.value.nativeMaterial).value;
  const seeThrough = material?.rendered === 'ice' && !store.reduceTransparency.value;
  const { boxes, height, shown: onPage } = useTileCanvas(canvasRef, slots, 'packed', width, estimate);

  useEffect(() => {
    document.documentElement.dataset.surface = seeThrough ? 'see-through' : 'opaque';
  }, [seeThrough]);

  async function act(method: 'rooms.view' | 'section.open', params: Record<string, unknown> = {}) {
    try {
      await call(method, params);
      setRefusal(null);
    } catch (error) {
      setRefusal(sentenceOf(error));
    }
  }

  async function saveLayout(next: LayoutItem[]) {
    setDraft(next);
    try {
      await call('preferences.save', layoutPreferences('menu', next, width));
      setRefusal(null);
    } catch (error) {
      setRefusal(sentenceOf(error));
    } finally {
      setDraft(null);
    }
  }

  async function deviceAction(method: 'device.open' | 'device.edit.open', id: string) {
    try {
      await call(method, { id });
      setRefusal(null);
    } catch (error) {
      setRefusal(sentenceOf(error));
    }
  }

  // What the tiles call: the same functions from one render to the next, so
  // a tile that did not change is not drawn again.
  const latest = useRef({ base, width, saveLayout, deviceAction });
  latest.current = { base, width, saveLayout, deviceAction };
  const handlersOf = useKeyed((id) => {
    const now = () => latest.current;
    const deviceId = deviceIdOf(id) ?? id;
    const menu: MenuAction[] = [
      { label: 'Open in Orvello', run: () => now().deviceAction('device.open', deviceId) },
      { label: 'Device settings', run: () => now().deviceAction('device.edit.open', deviceId) },
    ];
    return { layout: tileLayoutActions(id, () => ({ ...now(), save: now().saveLayout })), menu };
  });

  const flowing = Boolean(maximized);
  const homeName = store.homeName.value || 'Orvello';

  return (
    <div class="panel" ref={content}>
      <header class="panel-head">
        <h1>
          <Name text={homeName} lines={2} />
        </h1>
        <div class="toolbar">
          <button type="button" class="button" onClick={() => act('rooms.view')}>
            <Icon name="rooms" size={18} />
            <span>Room view</span>
          </button>
          <button type="button" class="button" onClick={() => act('section.open', { section: 'overview' })}>
            <Icon name="overview" size={18} />
            <span>Open Orvello</span>
          </button>
          <button
            type="button"
            class="icon-button"
            aria-label="Close the quick controls"
            onClick={() => call('menu.close', {}).catch(() => undefined)}
          >
            <Icon name="close" size={18} />
          </button>
        </div>
      </header>
      <main class="panel-body">
        <section class="panel-map" aria-labelledby="panel-map-title">
          <h2 id="panel-map-title" class="panel-title">
            <Name text={planName(plan, store.homeName.value, 'Floor plan')} lines={2} />
          </h2>
          <button type="button" class="map-button" onClick={() => act('rooms.view')}>
            {visible && <PlanDrawing plan={plan} mode="map" devices={store.deviceLookup} label="Open the room view" />}
          </button>
        </section>
        <section class="panel-tiles" aria-labelledby="panel-tiles-title">
          <h2 id="panel-tiles-title" class="panel-title">
            Quick controls
          </h2>
          {shown.length === 0 && (
            <EmptyState
              icon="devices"
              title={devices.length ? 'Every tile is hidden' : 'No devices yet'}
              text={
                devices.length
                  ? 'Show tiles again from the overview in Orvello.'
                  : 'Connect Home Assistant, a Hue bridge or Smart Life, and their devices appear here.'
              }
            >
              <button
                type="button"
                class="button primary"
                onClick={() => act('section.open', { section: devices.length ? 'overview' : 'connections' })}
              >
                {devices.length ? 'Open the overview' : 'Open Connections'}
              </button>
            </EmptyState>
          )}
          <div
            ref={canvasRef}
            class={`canvas${flowing ? ' stacked' : ''}${maximized ? ' has-maximized' : ''}`}
            style={flowing ? undefined : { height: `${height}px` }}
          >
            {maximized ? (
              <DeviceTile
                key={maximized.id}
                store={store}
                id={deviceIdOf(maximized.id)!}
                item={maximized}
                full
                arranging={false}
                place="quick controls"
                {...handlersOf(maximized.id)}
              />
            ) : (
              onPage.map((slot) => (
                <DeviceTile
                  key={slot.id}
                  store={store}
                  id={deviceIdOf(slot.id)!}
                  item={itemsById.get(slot.id)!}
                  full={false}
                  arranging={false}
                  place="quick controls"
                  style={tileBoxStyle(boxes.get(slot.id)!, slot.least)}
                  {...handlersOf(slot.id)}
                />
              ))
            )}
          </div>
        </section>
      </main>
      <Warnings store={store} visible={visible} refusal={refusal} notice={notice} />
    </div>
  );
}
