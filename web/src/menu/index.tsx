// The quick panel's page (menu/index.html). The host pushes every state
// (window.orvello.update, then its changes through window.orvello.change,
// with the floor plan under "roomPlan") and tells the
// page when the panel is shown or hidden (window.orvello.visibility).
import '../styles/menu.css';

import { render } from 'preact';

import { call, sentenceOf } from '../bridge/bridge';
import { applyLook } from '../shared/theme';
import { bootNotice, followSystemColours, hostCalls, store } from '../state/store';
import { QuickPanel } from './panel';


store.boot(window.__ORVELLO_BOOT__);
const calls = hostCalls(store);
window.orvello = { update: calls.update, change: calls.change, visibility: calls.visibility };
followSystemColours(store);
applyLook(store);
render(<QuickPanel store={store} notice={bootNotice(window.__ORVELLO_BOOT__)} />, document.getElementById('app')!);
// Fresh state, and whether the panel is shown now.
call('ready', {})
  .then((answer) => {
    if (typeof answer.menuVisible === 'boolean') store.visible.value = answer.menuVisible;
  })
  .catch((error: Error) => console.warn(sentenceOf(error)));
