// Puts the store's look on the document: light or dark colours (the
// "appearance" preference, "system" following the desktop), the density,
// and the desktop's reduce-motion and reduce-transparency settings, as
// attributes the style sheets read.
import { effect } from '@preact/signals';

import type { Store } from '../state/store';

export function applyLook(target: Store, root: HTMLElement = document.documentElement) {
  return effect(() => {
    root.dataset.theme = target.theme.value;
    root.dataset.density = target.density.value;
    root.dataset.reduceMotion = String(target.reduceMotion.value);
    root.dataset.reduceTransparency = String(target.reduceTransparency.value);
    root.style.colorScheme = target.theme.value;
  });
}
