// A form's error line: a refusal of what the form's fields held goes once
// the person edits them, also when the edit came while the request was on
// its way; a refusal of anything else stays until the next request.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { asked, edited, FIELDS, NO_REFUSAL, type Refusal, refused, type Ticket, ticketOf } from '../src/main/action';

// Steps: a request sent about a subject (null: about no field), the refusal
// of the request sent last, an edit of a subject.
type Step = ['send', string | null] | ['refuse', string] | ['edit', string];

function play(steps: Step[]): string | null {
  let state: Refusal = NO_REFUSAL;
  let ticket: Ticket = null;
  for (const step of steps) {
    if (step[0] === 'send') {
      ticket = ticketOf(state, step[1]);
      state = asked(state);
    } else if (step[0] === 'refuse') {
      state = refused(state, step[1], ticket);
    } else {
      state = edited(state, step[1]);
    }
  }
  return state.sentence;
}

const unanswered = 'Home Assistant at http://127 did not answer: Could not connect to the server.';

describe('a form’s refusal', () => {
  test('shows while what it was about is as it was sent', () => {
    const cases: [string, Step[], string | null][] = [
      ['refused', [['send', FIELDS], ['refuse', unanswered]], unanswered],
      ['the address edited after', [['send', FIELDS], ['refuse', unanswered], ['edit', FIELDS]], null],
      ['edited while on its way', [['send', FIELDS], ['edit', FIELDS], ['refuse', unanswered]], null],
      ['edited before it was sent', [['edit', FIELDS], ['send', FIELDS], ['refuse', unanswered]], unanswered],
      [
        'sent again unchanged after an edit',
        [['send', FIELDS], ['refuse', unanswered], ['edit', FIELDS], ['send', FIELDS], ['refuse', 'Again.']],
        'Again.',
      ],
      ['another subject edited', [['send', 'link'], ['refuse', 'No such light.'], ['edit', FIELDS]], 'No such light.'],
      ['its own subject edited', [['send', 'link'], ['refuse', 'No such light.'], ['edit', 'link']], null],
      // A scan or a listed device's button is about no field.
      ['about no field, a field edited', [['send', null], ['refuse', 'No light answered.'], ['edit', FIELDS]], 'No light answered.'],
      ['the next request', [['send', null], ['refuse', 'No light answered.'], ['send', null]], null],
    ];
    for (const [name, steps, shown] of cases) assert.equal(play(steps), shown, name);
  });
});
