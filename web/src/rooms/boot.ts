// The room pages' boot record: "mode" ("editor" or "viewer"), the plan to
// start from under "config" and the state snapshot under "snapshot".
import { isObject } from '../bridge/bridge';

export function roomSnapshot(boot: unknown): unknown {
  return isObject(boot) ? boot.snapshot : undefined;
}

export function roomConfig(boot: unknown): unknown {
  return isObject(boot) ? boot.config : undefined;
}
