// Device records that several tests share, as the refresh builds them.
import type { DeviceRecord } from '../src/bridge/methods';
import { createStore, type RecordShape } from '../src/state/store';

// The shapes the store makes of `devices` (a list of devices' records).
export function shapesOf(devices: DeviceRecord[]): RecordShape[] {
  const store = createStore();
  store.update({ devices });
  return store.deviceShapes.value;
}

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

// An LG television as the camera helper reads it: its inputs and apps by
// id, with the television's own labels beside them; volume 12.
export const lgTelevision: DeviceRecord = {
  id: 'lg_0a1b2c3d4e5f',
  name: 'Living room TV',
  kind: 'media',
  available: true,
  enabled: true,
  capabilities: {
    power: { type: 'boolean' },
    volume: { type: 'number', min: 0, max: 100, step: 1 },
    mute: { type: 'boolean' },
    input: { type: 'enum', choices: ['HDMI_1', 'HDMI_2'], labels: { HDMI_1: 'HDMI 1', HDMI_2: 'Game console' } },
    app: { type: 'enum', choices: ['youtube.leanback.v4', 'netflix'], labels: { 'youtube.leanback.v4': 'YouTube', netflix: 'Netflix' } },
    media: { type: 'enum', choices: ['play', 'fastForward'], reported: false },
  },
  state: { power: true, volume: 12, mute: false, input: 'HDMI_2', app: 'youtube.leanback.v4' },
};
