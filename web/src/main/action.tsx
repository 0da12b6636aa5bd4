// A form's or button's request to the native side: busy while it waits, the
// native sentence of a refusal kept for the error line for as long as it
// still speaks of what the form holds.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useState } from 'preact/hooks';

import { sentenceOf } from '../bridge/bridge';
import type { Doing } from '../state/under_way';
import { StatusPlace } from '../ui/status_place';
import { showToast } from '../ui/toast';

// What a form's fields are called when a refusal is about them (the
// subject of `run` and `edited`).
export const FIELDS = 'fields';

// The refusal an error line shows, and what it is about. A refusal of what
// some of the form's fields held when the request was sent (its subject,
// such as FIELDS) goes once the person edits them, also when the edit came
// while the request was on its way: the sentence no longer speaks of what
// the form holds. A refusal of anything else (a scan, a button of a listed
// device) stays until the next request.
export interface Refusal {
  sentence: string | null;
  about: string | null;
  // How often each subject was edited.
  edits: Readonly<Record<string, number>>;
}

// A request's subject and its edits when it was sent; null: about no field.
export type Ticket = { about: string; at: number } | null;

export const NO_REFUSAL: Refusal = { sentence: null, about: null, edits: {} };

export function ticketOf(state: Refusal, about: string | null): Ticket {
  return about === null ? null : { about, at: state.edits[about] ?? 0 };
}

// A new request: the last refusal goes.
export function asked(state: Refusal): Refusal {
  return state.sentence === null ? state : { ...state, sentence: null, about: null };
}

// The refusal of the request `ticket` was taken for.
export function refused(state: Refusal, sentence: string, ticket: Ticket): Refusal {
  if (ticket && (state.edits[ticket.about] ?? 0) !== ticket.at) return asked(state);
  return { ...state, sentence, about: ticket ? ticket.about : null };
}

// The person edited the fields of `subject`.
export function edited(state: Refusal, subject: string): Refusal {
  const edits = { ...state.edits, [subject]: (state.edits[subject] ?? 0) + 1 };
  return state.about === subject ? { sentence: null, about: null, edits } : { ...state, edits };
}

// A refusal kept as above. `report(about)` gives what a request reports to
// when it is sent: null as it starts, then the sentence of its refusal.
export function useRefusal() {
  const [state, setState] = useState<Refusal>(NO_REFUSAL);
  const report = (about: string | null = null) => {
    const ticket = ticketOf(state, about);
    return (sentence: string | null) =>
      setState((current) => (sentence === null ? asked(current) : refused(current, sentence, ticket)));
  };
  const edit = (subject: string = FIELDS) => setState((current) => edited(current, subject));
  return {
    sentence: state.sentence,
    report,
    edited: edit,
    // A field's setter that also counts the edit.
    editing:
      <T,>(set: (value: T) => void, subject: string = FIELDS) =>
      (value: T) => {
        set(value);
        edit(subject);
      },
    clear: () => setState(asked),
    // Shows `sentence` as a refusal of what the fields of `about` hold, found
    // before anything was sent.
    refuse: (sentence: string, about: string = FIELDS) => report(about)(sentence),
  };
}

export function useAction() {
  const [busy, setBusy] = useState(false);
  // The action `run` runs, as the view words it while busy (null: none
  // named).
  const [doing, setDoing] = useState<Doing | null>(null);
  const refusal = useRefusal();
  // Runs `work` (the action `named`, when given) unless one is already
  // running; its answer, or undefined after a refusal (whose sentence is
  // then in `error`, for as long as the fields of `about` are not edited;
  // null: about none).
  async function run<T>(
    work: () => Promise<T>,
    about: string | null = null,
    named: Doing | null = null,
  ): Promise<T | undefined> {
    if (busy) return undefined;
    const report = refusal.report(about);
    setBusy(true);
    setDoing(named);
    report(null);
    try {
      return await work();
    } catch (reason) {
      report(sentenceOf(reason));
      return undefined;
    } finally {
      setBusy(false);
      setDoing(null);
    }
  }
  return {
    busy,
    doing: busy ? doing : null,
    error: refusal.sentence,
    edited: refusal.edited,
    editing: refusal.editing,
    clear: refusal.clear,
    refuse: refusal.refuse,
    run,
  };
}

// A note that holds while what it speaks of stays as it was said:
// `now(said)` gives it as things stand now (the very note while it holds
// unchanged, null once it no longer holds). What was last seen is kept for
// the next look.
export function useSaid<S>(now: (said: S | null) => S | null): [S | null, (said: S | null) => void] {
  const [said, setSaid] = useState<S | null>(null);
  const shown = now(said);
  useLayoutEffect(() => {
    if (shown !== said) setSaid(shown);
  }, [shown, said]);
  return [shown, setSaid];
}

// The native sentence of a refusal, or a short note of what happened, in a
// place kept for it (ui/status_place.tsx).
export function Outcome(props: { error: string | null; note?: ComponentChildren }) {
  return props.error ? (
    <StatusPlace look="field-error" role="alert" small>
      {props.error}
    </StatusPlace>
  ) : (
    <StatusPlace look="hint" role="status" small>
      {props.note}
    </StatusPlace>
  );
}

// A refusal of a button in a row or a list told in a note at the window's
// foot (ui/toast.tsx), each time it comes: a line beside the button would
// widen or heighten its row and move the rows under it.
export function useRefusalNote(sentence: string | null) {
  useEffect(() => {
    if (sentence) showToast(sentence, true);
  }, [sentence]);
}
