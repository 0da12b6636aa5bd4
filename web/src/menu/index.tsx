// The quick panel's page (menu/index.html): not built yet. It takes the
// host's pushes and visibility like the finished page will.
import '../styles/placeholder.css';

import { call } from '../bridge/bridge';
import { showPlaceholder } from '../placeholder/placeholder';
import { hostCalls, store } from '../state/store';


store.boot(window.__ORVELLO_BOOT__);
const calls = hostCalls(store);
window.orvello = { update: calls.update, visibility: calls.visibility };
showPlaceholder(store, 'Quick panel', 'overview');
call('ready', {}).catch(() => undefined);
