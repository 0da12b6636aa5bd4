// The main window's page (also the camera windows'): the sidebar, the
// warnings, and the section the host or the user chose.
import type { ComponentChildren, FunctionComponent } from 'preact';
import { useLayoutEffect, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../bridge/bridge';
import type { Section, Store } from '../state/store';
import { untilShown } from '../state/under_way';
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

function Warnings({ store }: { store: Store }) {
  const warnings = store.warnings.value;
  const needsApproval = store.document.value.savedAccessNeedsApproval === true;
  const [expanded, setExpanded] = useState(false);
  const [unlocking, setUnlocking] = useState(false);
  if (!warnings.length && !needsApproval) return null;
  const unlock = async () => {
    setUnlocking(true);
    try {
      await call('connections.unlock', {}).then(untilShown(store));
    } catch (error) {
      showToast(sentenceOf(error), true);
    } finally {
      setUnlocking(false);
    }
  };
  const shown = expanded ? warnings : warnings.slice(0, 1);
  return (
    <section class="warnings" aria-label="Warnings">
      {needsApproval && (
        <div class="warning-row">
          <Icon name="warning" />
          <span class="warning-text">Orvello needs your permission to read its saved connection details.</span>
          <button type="button" class="button" disabled={unlocking} onClick={unlock}>
            {unlocking ? 'Trying again…' : 'Try again'}
          </button>
        </div>
      )}
      {shown.map((warning, index) => (
        <div class="warning-row" key={`${index}:${warning}`}>
          <Icon name="warning" />
          <span class="warning-text">{warning}</span>
          {index === 0 && warnings.length > 1 && (
            <button type="button" class="button flat" aria-expanded={expanded} onClick={() => setExpanded(!expanded)}>
              {expanded ? 'Show fewer' : `Show all ${countText(warnings.length)}`}
            </button>
          )}
        </div>
      ))}
    </section>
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
      <main class="content" id="content">
        <Warnings store={store} />
        <Cameras store={store} windowed />
      </main>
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
      <Content section={section}>
        <Warnings store={store} />
        <View store={store} />
      </Content>
      <DeviceSettings store={store} />
      <Toasts />
    </div>
  );
}
