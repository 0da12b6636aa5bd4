// The room view's page (rooms/view.html): the plan of its boot record drawn
// with the live state the host pushes (window.orvelloRoom.update, a whole
// state document each time, stamped: the store keeps the newest,
// state/store.ts). The boot record holds the state of the view's creation,
// also when the page is loaded again: "ready" asks for the state of now, as
// every page does.
import '../styles/rooms.css';

import { render } from 'preact';

import { call, installQuarrowReply, post } from '../bridge/bridge';
import { applyLook } from '../shared/theme';
import { bootNotice, followSystemColours, hostCalls, store } from '../state/store';
import { roomConfig, roomSnapshot } from './boot';
import { RoomView } from './view_app';


const boot = window.__QUARROW_BOOT__;
store.boot(roomSnapshot(boot));
const calls = hostCalls(store);
window.orvelloRoom = { update: calls.update, visibility: calls.visibility };
installQuarrowReply();
followSystemColours(store);
applyLook(store);
render(<RoomView store={store} initial={roomConfig(boot)} notice={bootNotice(boot)} />, document.getElementById('app')!);
post('ready');
call('ready', {}).catch(() => undefined);
