// Whether a companion process can take requests: its status sentence in the
// state's "services" is "Ready". Any other sentence ("Starting", "Runtime
// files missing", …) is shown as it is next to the forms it disables, but
// for "Runtime not packaged": that companion is not part of this build at
// all, which the pages say in words.
import { isObject } from '../bridge/bridge';

export type Companion = 'cameras' | 'alexa';

export interface CompanionState {
  ready: boolean;
  // Whether this build includes the companion at all.
  included: boolean;
  // The status sentence; "Starting" until the first report.
  sentence: string;
}

export const COMPANION_NAMES: Record<Companion, string> = {
  cameras: 'Camera helper',
  alexa: 'Alexa bridge',
};

// A companion named in a sentence.
export const COMPANION_SUBJECTS: Record<Companion, string> = {
  cameras: 'The camera helper',
  alexa: 'The Alexa bridge',
};

// The status of a companion whose program is not among the application's
// files, and what the pages say instead.
export const NOT_PACKAGED = 'Runtime not packaged';
export const NOT_INCLUDED = 'Not included in this build';

export function companionState(services: unknown, name: Companion): CompanionState {
  const status = isObject(services) ? services[name] : undefined;
  const sentence = typeof status === 'string' && status.trim() ? status : 'Starting';
  const included = sentence !== NOT_PACKAGED;
  return { ready: sentence === 'Ready', included, sentence: included ? sentence : NOT_INCLUDED };
}
