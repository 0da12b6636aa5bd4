// The Settings section's logic: the preferences the page offers with their
// accepted values (what "preferences.save" keeps; anything else it ignores),
// the home name's rule, the cloud card in words, and the cloud upload with
// its replace confirmation.
import type { CloudCard, Preferences } from '../../bridge/methods';
import { dateTimeText, nameFits } from '../../shared/text';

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
    label: 'Camera image',
    options: [
      { value: 'fill', text: 'Fill the frame' },
      { value: 'fit', text: 'Fit inside the frame' },
    ],
    fallback: 'fill',
  },
  {
    key: 'recordingStorage',
    label: 'Keep recordings',
    options: [
      { value: 'local', text: 'On this computer' },
      { value: 'cloud', text: 'In the cloud account' },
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
    fallback: 30,
  },
];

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

export const HOME_NAME_RULE = 'Enter a home name up to 80 characters.';

// The home name's rule, checked before "home.rename" (which refuses with the
// same sentence): not blank, at most 80 characters.
export function homeNameProblem(name: string): string | null {
  return nameFits(name) ? null : HOME_NAME_RULE;
}

export interface CloudSummary {
  state: 'connected' | 'linking' | 'disconnected';
  title: string;
  lines: string[];
}

export function cloudSummary(card: CloudCard, locale?: string): CloudSummary {
  const message = typeof card.message === 'string' ? card.message : '';
  if (card.linking === true) {
    return { state: 'linking', title: 'Waiting for the sign-in', lines: message ? [message] : [] };
  }
  if (card.connected === true) {
    const name = typeof card.name === 'string' && card.name ? card.name : 'Orvello account';
    const expires = dateTimeText(card.expiresAt, locale);
    return {
      state: 'connected',
      title: `Connected as ${name}`,
      lines: [...(expires ? [`Connected until ${expires}`] : []), ...(message ? [message] : [])],
    };
  }
  return { state: 'disconnected', title: 'Not connected', lines: message ? [message] : [] };
}

// The cloud's refusal of an upload that would overwrite its backup.
export const CLOUD_HOME_EXISTS =
  'A cloud home already exists. Download it, or choose Replace cloud backup to upload this Mac\u2019s arrangement.';

// Uploads the arrangement; when the cloud already holds one, `confirm` asks
// the user, and a yes uploads again with "replace". Resolves with whether it
// was uploaded; a refusal rejects with its sentence.
export async function uploadToCloud(
  upload: (replace: boolean) => Promise<unknown>,
  confirm: () => Promise<boolean>,
): Promise<boolean> {
  try {
    await upload(false);
    return true;
  } catch (error) {
    if (!(error instanceof Error) || error.message !== CLOUD_HOME_EXISTS) throw error;
    if (!(await confirm())) return false;
    await upload(true);
    return true;
  }
}
