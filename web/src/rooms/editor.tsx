// The floor-plan editor's page (rooms/index.html): not built yet. It answers
// the host's room-message replies like the finished page will.
import '../styles/placeholder.css';

import { installQuarrowReply } from '../bridge/bridge';
import { showPlaceholder } from '../placeholder/placeholder';
import { store } from '../state/store';
import { roomSnapshot } from './boot';


store.update(roomSnapshot(window.__QUARROW_BOOT__));
installQuarrowReply();
showPlaceholder(store, 'Floor plan', 'rooms');
