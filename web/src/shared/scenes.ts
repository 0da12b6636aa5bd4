// The home's scenes as the home document holds them ("scenes"), read for the
// Scenes section and for the floor-plan editor's list of them.
import { isObject } from '../bridge/bridge';

export interface SceneRecord {
  id: string;
  name: string;
  steps: { deviceId: string; action: string; value: unknown }[];
}

export function scenesOf(home: Record<string, unknown>): SceneRecord[] {
  const list = Array.isArray(home.scenes) ? home.scenes : [];
  return list.filter(
    (scene): scene is SceneRecord =>
      isObject(scene) &&
      typeof scene.id === 'string' &&
      typeof scene.name === 'string' &&
      Array.isArray(scene.steps) &&
      scene.steps.every(isObject),
  );
}
