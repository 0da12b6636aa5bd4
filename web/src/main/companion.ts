// Whether a companion process can take requests: its status sentence in the
// state's "services" is "Ready". Any other sentence ("Starting", "Runtime
// files missing", …) is shown as it is next to the forms it disables.
import { isObject } from '../bridge/bridge';

export type Companion = 'cameras' | 'alexa';

export interface CompanionState {
  ready: boolean;
  // The status sentence; "Starting" until the first report.
  sentence: string;
}

export const COMPANION_NAMES: Record<Companion, string> = {
  cameras: 'Camera helper',
  alexa: 'Alexa bridge',
};

export function companionState(services: unknown, name: Companion): CompanionState {
  const status = isObject(services) ? services[name] : undefined;
  const sentence = typeof status === 'string' && status.trim() ? status : 'Starting';
  return { ready: sentence === 'Ready', sentence };
}
