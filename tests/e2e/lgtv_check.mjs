// The fake LG television checked with an outside client of the television's
// WebSocket API (the npm package lgtv2): it pairs through the prompt over
// TLS on 3001 and over plain WebSocket on 3000, reads and sets the volume,
// switches input, and is refused by a television whose user refuses.
//
//   node lgtv_check.mjs HOST KEY_FOLDER accept|refuse
import fs from 'node:fs';
import path from 'node:path';
import assert from 'node:assert/strict';
import LGTV from 'lgtv2';
import {check, finish} from './checks.mjs';

const [host, keyFolder, pairing] = process.argv.slice(2);

// Connects and waits for the pairing's outcome: the client, or the error.
function pair(url, keyFile) {
  return new Promise((resolve, reject) => {
    const tv = new LGTV({url, keyFile, reconnect: 0, timeout: 10000});
    let prompted = false;
    tv.on('prompt', () => {
      prompted = true;
    });
    tv.on('connect', () => resolve({tv, prompted}));
    tv.on('error', (error) => {
      tv.disconnect();
      reject(error);
    });
  });
}

function request(tv, uri, payload = {}) {
  return new Promise((resolve, reject) => {
    tv.request(uri, payload, (error, answer) => (error ? reject(error) : resolve(answer)));
  });
}

if (pairing === 'accept') {
  for (const [url, name] of [
    [`wss://${host}:3001`, 'secure'],
    [`ws://${host}:3000`, 'plain'],
  ]) {
    const keyFile = path.join(keyFolder, `key-${name}`);
    await check(`pairs over ${url} through the prompt and keeps the key`, async () => {
      const {tv, prompted} = await pair(url, keyFile);
      assert.equal(prompted, true);
      tv.disconnect();
      // The client writes the key in the background.
      const kept = () => (fs.existsSync(keyFile) ? fs.readFileSync(keyFile, 'utf8') : '');
      for (let i = 0; i < 200 && !kept(); i++) await new Promise((done) => setTimeout(done, 50));
      assert.ok(kept().length > 0);
    });
    await check(`reconnects over ${url} with the kept key and no prompt`, async () => {
      const {tv, prompted} = await pair(url, keyFile);
      assert.equal(prompted, false);
      const before = await request(tv, 'ssap://audio/getVolume');
      assert.equal(typeof before.volumeStatus.volume, 'number');
      await request(tv, 'ssap://audio/setVolume', {volume: 21});
      const after = await request(tv, 'ssap://audio/getVolume');
      assert.equal(after.volumeStatus.volume, 21);
      const inputs = await request(tv, 'ssap://tv/getExternalInputList');
      assert.deepEqual(
        inputs.devices.map((device) => device.id),
        ['HDMI_1', 'HDMI_2'],
      );
      await request(tv, 'ssap://tv/switchInput', {inputId: 'HDMI_2'});
      const front = await request(tv, 'ssap://com.webos.applicationManager/getForegroundAppInfo');
      assert.equal(front.appId, 'com.webos.app.hdmi2');
      await assert.rejects(request(tv, 'ssap://tv/switchInput', {inputId: 'HDMI_9'}));
      tv.disconnect();
    });
  }
} else {
  await check('a refused prompt fails the pairing with the television\'s error', async () => {
    await assert.rejects(pair(`wss://${host}:3001`, path.join(keyFolder, 'key-refused')), /403/);
  });
}
finish();
