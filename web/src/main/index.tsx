// The main window's page (index.html), also shown by the camera windows.
import '../styles/main.css';

import { render } from 'preact';

import { call } from '../bridge/bridge';
import { bootNotice, followSystemColours, hostCalls, store } from '../state/store';
import { showToast } from '../ui/toast';
import { App } from './app';
import { applyLook } from '../shared/theme';


store.boot(window.__ORVELLO_BOOT__);
// The main window boots on the overview; a camera window boots on "cameras".
const cameraWindow = store.section.value === 'cameras';
window.orvello = hostCalls(store);
followSystemColours(store);
applyLook(store);
// The page's loading note (index.html) gives way to the window's content.
const root = document.getElementById('app')!;
root.replaceChildren();
render(<App store={store} cameraWindow={cameraWindow} />, root);
// Loaded again after the page's web process ended: said once, at the foot.
const notice = bootNotice(window.__ORVELLO_BOOT__);
if (notice) showToast(notice);
// Fresh state: the boot variable holds the state of the window's creation.
call('ready', {}).catch((error: Error) => showToast(error.message, true));
