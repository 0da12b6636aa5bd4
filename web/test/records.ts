// Device records that several tests share, as the refresh builds them.
import type { DeviceRecord } from '../src/bridge/methods';

// A Home Assistant light: brightness in percent from the server's 0–255
// scale, colour temperature in steps of 50 K.
export const homeAssistantLight: DeviceRecord = {
  id: 'device_light',
  name: 'Kitchen',
  kind: 'light',
  available: true,
  enabled: true,
  capabilities: {
    power: { type: 'boolean' },
    brightness: { type: 'number', min: 1, max: 100, step: 1, unit: '%' },
    kelvin: { type: 'number', min: 2000, max: 6500, step: 50, unit: 'K' },
    color: { type: 'color' },
  },
  state: { power: true, brightness: 50.2, kelvin: 2700 },
};
