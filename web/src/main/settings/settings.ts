// The Settings section's logic: the preferences the page offers (the table
// of ../preferences.ts), the home name's rule, the cloud card in words, and
// the cloud upload with its replace confirmation.
import type { CloudCard } from '../../bridge/methods';
import { nameOr } from '../../bridge/names';
import { dateTimeText, nameProblem } from '../../shared/text';

export {
  APPEARANCE,
  CAMERAS,
  currentValue,
  optionValue,
  type PreferenceChoice,
  WALLPAPERS,
} from '../preferences';

// The home name's rule, checked before "home.rename" (which refuses with the
// same sentence): the rule of names, at most 80 characters.
export function homeNameProblem(name: string): string | null {
  return nameProblem(name, 'home name');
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
    const name = nameOr(card.name, 'Orvello account');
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
