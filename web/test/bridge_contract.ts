// What the type check (npm run check) refuses about bridge calls. Never run:
// each line marked @ts-expect-error must fail to compile, or the check fails
// with "unused directive". The unmarked calls must compile.
import { call } from '../src/bridge/bridge';
import type { Answers } from '../src/bridge/methods';

export async function contract(method: string) {
  // Calls as the pages make them.
  await call('device.edit', { id: 'light.kitchen', enabled: true });
  await call('groups.run', { id: 'group-1', power: false });
  await call('ready');
  const saved: boolean | undefined = (await call('backup.export', {})).saved;
  const chosen = Math.random() < 0.5 ? 'groups.remove' : 'scenes.remove';
  await call(chosen, { id: 'either' });

  // @ts-expect-error a misspelt method
  await call('device.edt', { id: 'light.kitchen' });
  // @ts-expect-error a method name that is only known at run time
  await call(method, {});
  // @ts-expect-error a misspelt parameter
  await call('device.edit', { id: 'light.kitchen', enabld: true });
  // @ts-expect-error a parameter of the wrong type
  await call('device.edit', { id: 'light.kitchen', enabled: 'yes' });
  // @ts-expect-error a required parameter left out
  await call('groups.run', { id: 'group-1' });
  // @ts-expect-error a parameter to a method that takes none
  await call('backup.export', { folder: '/tmp' });
  // @ts-expect-error a preference the native side does not keep
  await call('preferences.save', { apperance: 'dark' });
  // @ts-expect-error an appearance the native side does not know
  await call('preferences.save', { appearance: 'sepia' });
  // @ts-expect-error a field the answer does not have
  const wrong: string = (await call('backup.export', {})).savedTo;
  // @ts-expect-error a method that is not in the map
  const missing: Answers['devices.remove'] = {};
  return [saved, wrong, missing];
}
