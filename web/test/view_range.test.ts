// When a scroll moves the range a long content draws: after the frame while
// what shows is drawn already, at once when it is not.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { holds, ScrollFollower } from '../src/ui/view_range';
import { fakeTimers } from './fake_timers';

// A follower over a range drawn [0, 2000) and a view that `scrollTo` moves
// (800 pixels high); `reads` counts the range's reads.
function follower() {
  const timers = fakeTimers();
  let view: [number, number] = [0, 800];
  const drawn: [number, number] = [0, 2000];
  const seen = { reads: 0 };
  const follow = new ScrollFollower({
    holdsView: () => holds(drawn, view),
    read: () => seen.reads++,
    later: timers.later,
  });
  const scrollTo = (top: number) => {
    view = [top, top + 800];
    follow.scrolled();
  };
  return { follow, timers, seen, scrollTo };
}

describe('a scroll and the range drawn', () => {
  test('scrolls that keep what shows drawn read the range once, after the frame', async () => {
    const { timers, seen, scrollTo } = follower();
    for (const top of [40, 80, 120, 1200]) scrollTo(top);
    assert.equal(seen.reads, 0, 'nothing is made inside the frame of the scroll');
    await timers.advance(0);
    assert.equal(seen.reads, 1);
    assert.equal(timers.pending, 0);
    scrollTo(1160);
    await timers.advance(0);
    assert.equal(seen.reads, 2, 'a later scroll reads it again');
  });

  test('a scroll that shows what is not drawn reads the range at once, and no read is left planned', async () => {
    const { follow, timers, seen, scrollTo } = follower();
    scrollTo(100);
    scrollTo(1500);
    assert.equal(seen.reads, 1, 'its own frame shows what it brings');
    await timers.advance(0);
    assert.equal(seen.reads, 1);
    // The view's edge at the drawn range's edge is still drawn.
    scrollTo(1200);
    assert.equal(seen.reads, 1);
    follow.stop();
    await timers.advance(0);
    assert.equal(seen.reads, 1, 'a follower stopped reads nothing more');
  });
});
