// The one table of the preferences the pages offer: for each, its accepted
// values (what "preferences.save" keeps; anything else it ignores), the words
// for each value and the value that holds while the home stores none. The
// Settings section offers them all; the Cameras section offers the camera
// ones again, in the same words and with the same defaults.
import type { Preferences } from '../bridge/methods';

export interface PreferenceChoice {
  key: keyof Preferences & string;
  label: string;
  options: { value: string | number; text: string }[];
  // The value shown when the home has none stored.
  fallback: string | number;
}

export const WALLPAPERS: { value: string; text: string }[] = [
  { value: '', text: 'None' },
  { value: 'dawn', text: 'Dawn' },
  { value: 'forest', text: 'Forest' },
  { value: 'ocean', text: 'Ocean' },
  { value: 'slate', text: 'Slate' },
];

export const APPEARANCE: PreferenceChoice[] = [
  {
    key: 'appearance',
    label: 'Appearance',
    options: [
      { value: 'system', text: 'Follow the desktop' },
      { value: 'light', text: 'Light' },
      { value: 'dark', text: 'Dark' },
    ],
    fallback: 'system',
  },
  {
    key: 'density',
    label: 'Density',
    options: [
      { value: 'comfortable', text: 'Comfortable' },
      { value: 'compact', text: 'Compact' },
    ],
    fallback: 'comfortable',
  },
  {
    key: 'surfaceStyle',
    label: 'Surface style',
    options: [
      { value: 'normal', text: 'Normal' },
      { value: 'glass', text: 'Glass' },
      { value: 'liquid', text: 'Liquid glass' },
    ],
    fallback: 'normal',
  },
  { key: 'wallpaper', label: 'Wallpaper', options: WALLPAPERS, fallback: '' },
  {
    key: 'wallpaperStrength',
    label: 'Wallpaper strength',
    options: [15, 25, 40, 55].map((value) => ({ value, text: `${value}%` })),
    fallback: 25,
  },
  {
    key: 'wallpaperBlur',
    label: 'Wallpaper blur',
    options: [
      { value: 0, text: 'None' },
      { value: 8, text: 'Soft' },
      { value: 16, text: 'Strong' },
    ],
    fallback: 0,
  },
];

// The camera helper records a minute when it is given no length, and so do
// the pages.
export const CAMERAS: PreferenceChoice[] = [
  {
    key: 'cameraLayout',
    label: 'Camera layout',
    options: [
      { value: 'wall', text: 'Wall' },
      { value: 'focus', text: 'Focus' },
      { value: 'compact', text: 'Compact' },
    ],
    fallback: 'wall',
  },
  {
    key: 'cameraImageFit',
    label: 'Camera picture',
    options: [
      { value: 'fill', text: 'Fill the frame' },
      { value: 'fit', text: 'Show the whole picture' },
    ],
    fallback: 'fill',
  },
  {
    key: 'recordingStorage',
    label: 'Keep recordings on',
    options: [
      { value: 'local', text: 'This computer' },
      { value: 'cloud', text: 'Orvello cloud' },
    ],
    fallback: 'local',
  },
  {
    key: 'recordingSeconds',
    label: 'Recording length',
    options: [
      { value: 15, text: '15 seconds' },
      { value: 30, text: '30 seconds' },
      { value: 60, text: '1 minute' },
      { value: 120, text: '2 minutes' },
      { value: 300, text: '5 minutes' },
      { value: 600, text: '10 minutes' },
    ],
    fallback: 60,
  },
];

export function choiceOf(key: PreferenceChoice['key']): PreferenceChoice {
  const choice = [...APPEARANCE, ...CAMERAS].find((item) => item.key === key);
  if (!choice) throw new Error(`no preference ${key}`);
  return choice;
}

// The stored value of a choice, or its fallback when the home has none (or
// one the page does not offer).
export function currentValue(preferences: Preferences, choice: PreferenceChoice): string | number {
  const stored = preferences[choice.key];
  return choice.options.some((o) => o.value === stored) ? (stored as string | number) : choice.fallback;
}

// The option's value from its index in the select (values keep their type:
// numbers stay numbers, which is what the native side accepts).
export function optionValue(choice: PreferenceChoice, index: number): string | number | undefined {
  return choice.options[index]?.value;
}

// The words for one value of a choice (the value itself when it has none).
export function optionText(choice: PreferenceChoice, value: string | number): string {
  return choice.options.find((option) => option.value === value)?.text ?? String(value);
}
