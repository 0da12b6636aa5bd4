// The room pages' boot record: the snapshot lives under "snapshot".
import { isObject } from '../bridge/bridge';

export function roomSnapshot(boot: unknown): unknown {
  return isObject(boot) ? boot.snapshot : undefined;
}
