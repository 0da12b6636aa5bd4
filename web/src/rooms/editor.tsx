// The floor-plan editor's page (rooms/index.html). It starts from the plan of
// its boot record ("config": the stored plan, a seed, or the default plan) and
// the snapshot there; the host sends it no pushes, so it asks for fresh state
// ("ready") for the devices its lights and units can link.
import '../styles/rooms.css';

import { render } from 'preact';

import { call, installQuarrowReply, post } from '../bridge/bridge';
import { applyLook } from '../shared/theme';
import { bootNotice, followSystemColours, store } from '../state/store';
import { roomConfig, roomSnapshot } from './boot';
import { Editor } from './editor/editor';


const boot = window.__QUARROW_BOOT__;
store.boot(roomSnapshot(boot));
installQuarrowReply();
followSystemColours(store);
applyLook(store);
render(<Editor store={store} initial={roomConfig(boot)} notice={bootNotice(boot)} />, document.getElementById('app')!);
post('ready');
const refresh = () => call('ready', {}).catch(() => undefined);
refresh();
// Back at the editor, the devices (and the look) may have changed.
window.addEventListener('focus', refresh);
