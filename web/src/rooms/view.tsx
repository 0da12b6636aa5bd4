// The room view's page (rooms/view.html): not built yet. It takes the host's
// pushes (window.orvelloRoom) and room-message replies like the finished page
// will.
import '../styles/placeholder.css';

import { installQuarrowReply } from '../bridge/bridge';
import { showPlaceholder } from '../placeholder/placeholder';
import { hostCalls, store } from '../state/store';
import { roomSnapshot } from './boot';


store.update(roomSnapshot(window.__QUARROW_BOOT__));
const calls = hostCalls(store);
window.orvelloRoom = { update: calls.update, visibility: calls.visibility };
installQuarrowReply();
showPlaceholder(store, 'Room view', 'rooms');
