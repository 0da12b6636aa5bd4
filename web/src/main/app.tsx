// The main window's page (also the camera windows'): the sidebar, the
// section the host or the user chose, and the warnings at the window's foot.
import { useComputed } from '@preact/signals';
import type { ComponentChildren, FunctionComponent } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../bridge/bridge';
import type { Section, Store } from '../state/store';
import { asked, underWay } from '../state/under_way';
import { Icon } from '../ui/icons';
import { Sidebar } from '../ui/sidebar';
import { showToast, Toasts } from '../ui/toast';
import { Activity } from './activity/activity_section';
import { Cameras } from './cameras/cameras_section';
import { Connections } from './connections/connections_section';
import { DeviceSettings } from './devices/device_settings';
import { Devices } from './devices/devices';
import { Discovery } from './discovery/discovery_section';
import { Overview } from './overview/overview';
import { Recordings } from './recordings/recordings_section';
import { Rooms } from './rooms/rooms_section';
import { Scenes } from './scenes/scenes_section';
import { SECTION_ENTRIES } from './sections';
import { Settings } from './settings/settings_section';
import { countText } from '../shared/text';

const APPROVAL_TEXT = 'Orvello needs your permission to read its saved connection details.';

// The warnings, at the window's foot under the section's scrolling area:
// one that comes or goes only moves the end of that area, never what the
// section shows (its content keeps its place from the area's top). The
// first warning is one line, cut with an ellipsis and whole in its tooltip,
// with the button that shows all of them, each as long as it is. While a
// section shows, their place keeps the greatest height it had (empty once
// they have gone), so a section scrolled to its end does not move either;
// the next section gives it back.
function Warnings({ store, section }: { store: Store; section: Section }) {
  const warnings = store.warnings.value;
  const needsApproval = useComputed(() => store.document.value.savedAccessNeedsApproval === true).value;
  const [expanded, setExpanded] = useState(false);
  const [unlocking, setUnlocking] = useState(false);
  const retrying = unlocking || underWay(store, 'connections.unlock');
  const place = useRef<HTMLDivElement>(null);
  const [kept, setKept] = useState({ section, height: 0 });
  const keptHeight = kept.section === section ? kept.height : 0;
  useLayoutEffect(() => {
    const height = place.current?.offsetHeight ?? 0;
    if (kept.section !== section || height > kept.height) setKept({ section, height });
  }, [kept, section, warnings, needsApproval, expanded]);
  // The toasts stand above the place.
  useLayoutEffect(() => {
    document.documentElement.style.setProperty('--warnings-height', `${keptHeight}px`);
  }, [keptHeight]);
  const shown = warnings.length > 0 || needsApproval;
  if (!shown && !keptHeight) return null;
  const unlock = async () => {
    setUnlocking(true);
    try {
      await asked(store, 'connections.unlock', call('connections.unlock', {}));
    } catch (error) {
      showToast(sentenceOf(error), true);
    } finally {
      setUnlocking(false);
    }
  };
  const listed = expanded ? warnings : warnings.slice(0, 1);
  return (
    <div class="warnings-place" ref={place} style={{ minHeight: `${keptHeight}px` }}>
      {shown && (
        <section class={`warnings${expanded ? ' expanded' : ''}`} aria-label="Warnings">
          {needsApproval && (
            <div class="warning-row">
              <Icon name="warning" />
              <span class="warning-text" title={APPROVAL_TEXT}>
                {APPROVAL_TEXT}
              </span>
              <button type="button" class="button" disabled={retrying} onClick={unlock}>
                {retrying ? 'Trying again…' : 'Try again'}
              </button>
            </div>
          )}
          {listed.map((warning, index) => (
            <div class="warning-row" key={`${index}:${warning}`}>
              <Icon name="warning" />
              <span class="warning-text" title={warning}>
                {warning}
              </span>
              {index === 0 && warnings.length > 1 && (
                <button
                  type="button"
                  class="button flat"
                  aria-expanded={expanded}
                  onClick={() => setExpanded(!expanded)}
                >
                  {expanded ? 'Show fewer' : `Show all ${countText(warnings.length)}`}
                </button>
              )}
            </div>
          ))}
        </section>
      )}
    </div>
  );
}

// Each section's view.
const SECTION_VIEWS: Record<Section, FunctionComponent<{ store: Store }>> = {
  overview: Overview,
  cameras: Cameras,
  devices: Devices,
  rooms: Rooms,
  scenes: Scenes,
  recordings: Recordings,
  connections: Connections,
  settings: Settings,
  activity: Activity,
  discovery: Discovery,
};

// The sections' scrolling area: a section opens at its top, wherever the
// section before it was scrolled to.
function Content({ section, children }: { section: Section; children: ComponentChildren }) {
  const ref = useRef<HTMLElement>(null);
  useLayoutEffect(() => {
    if (ref.current) ref.current.scrollTop = 0;
  }, [section]);
  return (
    <main class="content" id="content" ref={ref}>
      {children}
    </main>
  );
}

// A camera window: the cameras alone, without the sidebar.
function CameraWindow({ store }: { store: Store }) {
  return (
    <div class="shell camera-window">
      <div class="content-column">
        <main class="content" id="content">
          <Cameras store={store} windowed />
        </main>
        <Warnings store={store} section="cameras" />
      </div>
      <Toasts />
    </div>
  );
}

export function App({ store, cameraWindow = false }: { store: Store; cameraWindow?: boolean }) {
  return cameraWindow ? <CameraWindow store={store} /> : <MainWindow store={store} />;
}

// The main window: the sidebar beside the section shown.
function MainWindow({ store }: { store: Store }) {
  const collapsed = store.preferences.value.sidebarCollapsed === true;
  const [saving, setSaving] = useState(false);
  const toggle = async () => {
    if (saving) return;
    setSaving(true);
    try {
      await call('preferences.save', { sidebarCollapsed: !collapsed });
    } catch (error) {
      showToast(sentenceOf(error), true);
    } finally {
      setSaving(false);
    }
  };
  const section = store.section.value;
  const View = SECTION_VIEWS[section];
  return (
    <div class="shell">
      <Sidebar
        entries={SECTION_ENTRIES}
        current={section}
        collapsed={collapsed}
        title={store.homeName.value || 'Orvello'}
        onSelect={(id) => store.navigate(id)}
        onToggle={toggle}
      />
      <div class="content-column">
        <Content section={section}>
          <View store={store} />
        </Content>
        <Warnings store={store} section={section} />
      </div>
      <DeviceSettings store={store} />
      <Toasts />
    </div>
  );
}
