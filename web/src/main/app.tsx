// The main window's page (also the camera windows'): the sidebar, the
// warnings, and the section the host or the user chose.
import type { FunctionComponent } from 'preact';
import { useState } from 'preact/hooks';

import { call, sentenceOf } from '../bridge/bridge';
import type { Section, Store } from '../state/store';
import { EmptyState } from '../ui/empty_state';
import { Icon } from '../ui/icons';
import { Sidebar } from '../ui/sidebar';
import { showToast, Toasts } from '../ui/toast';
import { Overview } from './overview/overview';
import { SECTION_ENTRIES, sectionLabel } from './sections';

function Warnings({ store }: { store: Store }) {
  const warnings = store.warnings.value;
  const needsApproval = store.document.value.savedAccessNeedsApproval === true;
  const [expanded, setExpanded] = useState(false);
  const [unlocking, setUnlocking] = useState(false);
  if (!warnings.length && !needsApproval) return null;
  const unlock = async () => {
    setUnlocking(true);
    try {
      await call('connections.unlock', {});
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
              {expanded ? 'Show fewer' : `Show all ${warnings.length}`}
            </button>
          )}
        </div>
      ))}
    </section>
  );
}

function NotBuilt({ store }: { store: Store }) {
  const label = sectionLabel(store.section.value);
  return (
    <section class="section" aria-labelledby="section-title">
      <header class="section-head">
        <h1 id="section-title">{label}</h1>
      </header>
      <EmptyState
        icon={store.section.value}
        title="Not available in this version"
        text="This section has not been built yet."
      >
        <button type="button" class="button" onClick={() => store.navigate('overview')}>
          Go to the overview
        </button>
      </EmptyState>
    </section>
  );
}

// The sections built so far; the others show that they are not available.
const SECTION_VIEWS: Partial<Record<Section, FunctionComponent<{ store: Store }>>> = {
  overview: Overview,
};

export function App({ store }: { store: Store }) {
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
  const View = SECTION_VIEWS[section] ?? NotBuilt;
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
      <main class="content" id="content">
        <Warnings store={store} />
        <View store={store} />
      </main>
      <Toasts />
    </div>
  );
}
