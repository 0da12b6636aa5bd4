// The frame every appliance form shares: its title, the state of its
// connection card, and — while its companion is not ready — that companion's
// status sentence, with the form disabled. A companion this build does not
// include leaves only a sentence saying so, and no form. The status sentence
// stands after the state on the card's one subtitle line (cut with an
// ellipsis, whole in its tooltip), so a companion that gets ready or stops
// moves neither the form nor the cards below.
import type { ComponentChildren } from 'preact';

import { isObject } from '../../bridge/bridge';
import type { StateDocument } from '../../bridge/methods';
import { Icon } from '../../ui/icons';
import {
  COMPANION_NAMES,
  COMPANION_SUBJECTS,
  type Companion,
  type CompanionState,
  companionState,
  NOT_INCLUDED,
} from '../companion';

// The card as the snapshot gives it, or one empty card (the same object
// each time) when it gives none.
const NO_CARD: Record<string, unknown> = Object.freeze({});

export function connectionCard(document: StateDocument, id: string): Record<string, unknown> {
  const card = isObject(document.connections) ? document.connections[id] : undefined;
  return isObject(card) ? card : NO_CARD;
}

export function helperOf(document: StateDocument, companion: Companion): CompanionState {
  return companionState(document.services, companion);
}

export function ApplianceCard(props: {
  id: string;
  title: string;
  state: string;
  connected: boolean;
  companion: Companion;
  helper: CompanionState;
  children: ComponentChildren;
}) {
  const waiting = props.helper.included && !props.helper.ready;
  const subtitle = [
    props.helper.included ? props.state : NOT_INCLUDED,
    waiting ? `${COMPANION_NAMES[props.companion]}: ${props.helper.sentence}` : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <article class="card appliance" data-appliance={props.id} aria-labelledby={`appliance-${props.id}`}>
      <header class="card-head">
        <Icon name="connections" />
        <div class="row-text">
          <h3 id={`appliance-${props.id}`}>{props.title}</h3>
          <span class="sub-line line" title={subtitle}>
            <span class={`row-sub${props.connected ? ' connected' : ''}`}>
              {props.helper.included ? props.state : NOT_INCLUDED}
            </span>
            {waiting && (
              <span class="companion-note" role="status">
                <Icon name="warning" size={16} />
                <span>
                  {COMPANION_NAMES[props.companion]}: <strong>{props.helper.sentence}</strong>
                </span>
              </span>
            )}
          </span>
        </div>
      </header>
      {!props.helper.included ? (
        <p class="companion-note" role="status">
          <Icon name="warning" />
          <span>
            {COMPANION_SUBJECTS[props.companion]} is not included in this build of Orvello, so {props.title} cannot
            be connected here.
          </span>
        </p>
      ) : (
        <>
          <fieldset class="appliance-form" disabled={!props.helper.ready}>
            <legend class="visually-hidden">{props.title}</legend>
            {props.children}
          </fieldset>
        </>
      )}
    </article>
  );
}

export const TYPED = { autoComplete: 'off', spellcheck: false, autoCapitalize: 'off' } as const;
