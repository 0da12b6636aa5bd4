// What the pages not built yet show: an honest note, in the application's
// look (light or dark as the home's "appearance" preference says).
import { render } from 'preact';

import { applyLook } from '../main/theme';
import { followSystemColours, type Store } from '../state/store';
import { EmptyState } from '../ui/empty_state';

export function showPlaceholder(target: Store, title: string, icon: string) {
  followSystemColours(target);
  applyLook(target);
  render(
    <main class="placeholder">
      <h1 class="visually-hidden">{title}</h1>
      <EmptyState icon={icon} title={title} text="This window is not part of this version of Orvello yet." />
    </main>,
    document.getElementById('app')!,
  );
}
