// The quick panel (menu/index.html): quick controls of the home in the status
// item's callout. Its tiles are the overview's device tiles, placed by the
// "menuLayout" preference (favourites first while none is stored), with power
// and brightness at a click; their menus open the device in the main window
// ("device.open"), its settings ("device.edit.open") or change the panel's
// layout ("preferences.save"). The floor plan ("roomPlan") is a small map
// that opens the room view. The panel asks the host to fit its content
// ("menu.resize") and closes on Escape ("menu.close"); while hidden it
// measures nothing. Where the callout's surface is see-through, the page's
// background is too.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../bridge/bridge';
import type { LayoutItem } from '../bridge/methods';
import {
  canvasHeight,
  deviceIdOf,
  layoutPreferences,
  maximize,
  readingOrder,
  rectOf,
  resize,
  tileStyle,
  update,
} from '../shared/tiles/layout';
import { DeviceTile } from '../shared/tiles/tile';
import { PlanDrawing } from '../shared/plan/drawing';
import { readPlan } from '../shared/plan/plan';
import type { Store } from '../state/store';
import { EmptyState } from '../ui/empty_state';
import { Icon } from '../ui/icons';
import { panelItems, panelSize } from './layout';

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

function Warnings({ store }: { store: Store }) {
  const warnings = store.warnings.value;
  if (!warnings.length) return null;
  return (
    <section class="panel-warnings" aria-label="Warnings">
      {warnings.slice(0, 3).map((warning, index) => (
        <p class="warning-row" key={`${index}:${warning}`}>
          <Icon name="warning" />
          <span class="warning-text">{warning}</span>
        </p>
      ))}
      {warnings.length > 3 && (
        <button type="button" class="button flat" onClick={() => call('section.open', { section: 'overview' })}>
          {`${warnings.length - 3} more in Orvello`}
        </button>
      )}
    </section>
  );
}

export function QuickPanel({ store }: { store: Store }) {
  const content = useRef<HTMLDivElement>(null);
  const canvasRef = useRef<HTMLDivElement>(null);
  const visible = store.visible.value;
  const canvas = useCanvasWidth(canvasRef, visible);
  useFitToContent(content, visible);
  const [refusal, setRefusal] = useState<string | null>(null);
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

  const devices = store.devices.value;
  const byId = store.devicesById.value;
  const preferences = store.preferences.value;
  const width = canvas > 0 ? canvas : Math.max(200, window.innerWidth - 32);
  const base = panelItems(preferences.menuLayout, devices, width);
  const items = draft ?? base;
  const shown = items.filter((item) => !item.hidden && byId.has(deviceIdOf(item.id) ?? ''));
  const maximized = shown.find((item) => item.maximized);
  const stacked = canvas > 0 && canvas < STACKED_BELOW;
  const plan = readPlan(store.document.value.roomPlan);
  const material = store.document.value.nativeMaterial;
  const seeThrough = material?.rendered === 'ice' && !store.reduceTransparency.value;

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

  const layoutActions = (item: LayoutItem) => ({
    setSize: (size: LayoutItem['size']) => saveLayout(resize(base, item.id, size, width)),
    minimize: (on: boolean) => saveLayout(update(base, item.id, { minimized: on })),
    maximize: (on: boolean) => saveLayout(maximize(base, item.id, on)),
    hide: () => saveLayout(update(base, item.id, { hidden: true, maximized: false })),
  });

  const deviceAction = (method: 'device.open' | 'device.edit.open', id: string) => async () => {
    try {
      await call(method, { id });
      setRefusal(null);
    } catch (error) {
      setRefusal(sentenceOf(error));
    }
  };

  const ordered = maximized ? [maximized] : readingOrder(shown);
  const flowing = stacked || Boolean(maximized);
  const homeName = store.homeName.value || 'Orvello';

  return (
    <div class="panel" ref={content}>
      <header class="panel-head">
        <h1>{homeName}</h1>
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
      {refusal && (
        <p class="inline-error" role="alert">
          {refusal}
        </p>
      )}
      <Warnings store={store} />
      <main class="panel-body">
        <section class="panel-map" aria-labelledby="panel-map-title">
          <h2 id="panel-map-title" class="panel-title">
            {typeof plan.name === 'string' && plan.name.trim() ? plan.name : 'Floor plan'}
          </h2>
          <button type="button" class="map-button" onClick={() => act('rooms.view')}>
            {visible && <PlanDrawing plan={plan} mode="map" devices={byId} label="Open the room view" />}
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
            style={flowing ? undefined : { height: `${canvasHeight(shown, width)}px` }}
          >
            {ordered.map((item) => {
              const device = byId.get(deviceIdOf(item.id)!)!;
              const style = flowing ? undefined : tileStyle(rectOf(item, width), item.minimized);
              return (
                <DeviceTile
                  key={item.id}
                  device={device}
                  item={item}
                  full={item === maximized}
                  arranging={false}
                  layout={layoutActions(item)}
                  place="quick controls"
                  menu={[
                    { label: 'Open in Orvello', run: deviceAction('device.open', device.id) },
                    { label: 'Device settings', run: deviceAction('device.edit.open', device.id) },
                  ]}
                  style={style}
                />
              );
            })}
          </div>
        </section>
      </main>
    </div>
  );
}
