// Puts the store's look on the document: light or dark colours (the
// "appearance" preference, "system" following the desktop), the density,
// the desktop's reduce-motion and reduce-transparency settings, and the
// wallpaper with its strength and blur, as attributes the style sheets read.
import { effect } from '@preact/signals';

import type { Store } from '../state/store';

export function applyLook(target: Store, root: HTMLElement = document.documentElement) {
  return effect(() => {
    root.dataset.theme = target.theme.value;
    root.dataset.density = target.density.value;
    root.dataset.reduceMotion = String(target.reduceMotion.value);
    root.dataset.reduceTransparency = String(target.reduceTransparency.value);
    root.style.colorScheme = target.theme.value;
    const preferences = target.preferences.value;
    const wallpaper = typeof preferences.wallpaper === 'string' ? preferences.wallpaper : '';
    if (/^[a-z]{1,20}$/.test(wallpaper)) root.dataset.wallpaper = wallpaper;
    else delete root.dataset.wallpaper;
    const strength = [15, 25, 40, 55].includes(preferences.wallpaperStrength as number)
      ? (preferences.wallpaperStrength as number)
      : 25;
    const blur = [0, 8, 16].includes(preferences.wallpaperBlur as number) ? (preferences.wallpaperBlur as number) : 0;
    root.style.setProperty('--wallpaper-strength', String(strength / 100));
    root.style.setProperty('--wallpaper-blur', `${blur}px`);
  });
}
