// One device's tile: its name, room, state and availability, the controls
// its capabilities allow (as many as its size shows), its readings, and the
// answer of the last command, then how the application settled it
// (feedback.ts, from the device's own record). Its parts keep their places
// whatever the device reports (controls.ts, tileParts): the readings stand
// in as many places as the kind and size give, filled or not, and the note
// of the last command (or the offer to enable the device, with the
// refusal of an Enable in place of what enabling does; for a device that
// cannot be used, why, once no command is under way: lineNote) on the status line
// every tile keeps, one line cut with an ellipsis, the whole of it its
// tooltip and read to assistive technology; so a note, a badge or a reading
// that comes or goes never moves anything. A control sends "command" with a
// fresh request id. What each control and the note show of commands comes
// from the device's record (feedback.ts), whichever view sent them: while a
// command is being sent its control is marked pending and the device's
// controls wait; each control (switch, slider, colour, choice) shows the
// value its own latest command asked of it while that command is being
// sent or checked, marked as not yet reported, and what the device reports
// once the command settled, whatever the outcome; a command to another
// control changes nothing it shows. The note tells the device's latest
// command: its answer's message, then how it settled. A refusal shows the
// native sentence in the view that was refused, until another command; the
// sentence asking to confirm an appliance operation opens a confirmation,
// and confirming sends the same request again with "confirmed".
import { useCallback, useEffect, useId, useMemo, useRef, useState } from 'preact/hooks';

import { call, sentenceOf } from '../../bridge/bridge';
import type { CommandParams, CommandResult, DeviceRecord, LayoutItem } from '../../bridge/methods';
import { deviceName, deviceRoom, type RecordShape, type Store } from '../../state/store';
import { Choice, ColourInput, Slider, Switch } from '../../ui/controls';
import { Dialog } from '../../ui/dialog';
import { kindIcon } from '../../ui/icons';
import { memoized, shallowSame, useSameList } from '../../ui/memo';
import { MenuButton, type MenuAction } from '../../ui/menu';
import type { Box } from '../../ui/packing';
import { canvasSlots, deviceIdOf, maximize, resize, update } from './layout';
import { Tile } from '../../ui/tile';
import {
  CONFIRM_SENTENCE,
  type Control,
  choiceText,
  enablingNote,
  estimatedHeight,
  NOT_READ_YET,
  notYetRead,
  sendCommand,
  sliderValue,
  stateSummary,
  statusLine,
  tileParts,
  usabilityNotes,
  valueText,
} from './controls';
import { lineNote, type OwnCommand, shownValue, showsOwn, tileCommands, tileNote } from './feedback';

export interface TileLayoutActions {
  setSize: (size: LayoutItem['size']) => void;
  minimize: (on: boolean) => void;
  maximize: (on: boolean) => void;
  hide: () => void;
}

// Enabling one device ("device.edit" with "enabled"): whether it is under
// way, and what does it; `refused` hears the sentence of a refusal (null as
// it starts). An accepted edit stays under way until the device shows
// enabled (`enabled`): the host's push that carries it comes after the
// answer.
export function useEnabling(id: string, enabled: boolean, refused: (sentence: string | null) => void) {
  const [enabling, setEnabling] = useState(false);
  useEffect(() => {
    if (enabled) setEnabling(false);
  }, [enabled]);
  async function enable() {
    setEnabling(true);
    refused(null);
    try {
      await call('device.edit', { id, enabled: true });
    } catch (error) {
      refused(sentenceOf(error));
      setEnabling(false);
    }
  }
  return { enabling, enable };
}

// The layout entries of tile `id`'s menu, each saving the layout that `now`
// gives when it is chosen, changed for that tile.
export function tileLayoutActions(
  id: string,
  now: () => { base: LayoutItem[]; width: number; save: (next: LayoutItem[]) => unknown },
): TileLayoutActions {
  return {
    setSize: (size) => now().save(resize(now().base, id, size, now().width)),
    minimize: (on) => now().save(update(now().base, id, { minimized: on })),
    maximize: (on) => now().save(maximize(now().base, id, on)),
    hide: () => now().save(update(now().base, id, { hidden: true, maximized: false })),
  };
}

// The standard road of a command: the "command" page action.
const sendThroughBridge = (params: CommandParams) => call('command', params);

// The tiles a layout shows (those of devices in `byId`, the shapes of the
// home's devices, not hidden), the maximized one, and the others' slots on a
// canvas `width` pixels wide (one column when `stacked`) with a first guess
// at each one's height.
export function useShownTiles(
  items: LayoutItem[],
  byId: ReadonlyMap<string, RecordShape>,
  width: number,
  stacked: boolean,
) {
  // The same list while the same items show (a new state of a device
  // leaves the tiles' places as they were).
  const shown = useSameList(
    useMemo(() => items.filter((item) => !item.hidden && byId.has(deviceIdOf(item.id) ?? '')), [items, byId]),
  );
  const maximized = shown.find((item) => item.maximized);
  const itemsById = useMemo(() => new Map(shown.map((item) => [item.id, item])), [shown]);
  const slots = useMemo(() => (maximized ? [] : canvasSlots(shown, width, stacked)), [shown, width, stacked, maximized]);
  const estimate = useCallback(
    (id: string) => {
      const item = itemsById.get(id);
      const shape = byId.get(deviceIdOf(id) ?? '');
      return item && shape ? estimatedHeight(shape, item.size, item.minimized === true) : 0;
    },
    [itemsById, byId],
  );
  return { shown, maximized, itemsById, slots, estimate };
}

// A tile's place on a canvas: its box, at least `least` pixels high (its
// content may make it higher).
export function tileBoxStyle(box: Box, least: number): Record<string, string> {
  return {
    left: `${box.left}px`,
    top: `${box.top}px`,
    width: `${box.width}px`,
    ...(least > 0 ? { minHeight: `${least}px` } : {}),
  };
}

interface DeviceTileProps {
  // The device, by id: the tile reads its record from the store, and so is
  // drawn again whenever that record changes (and no other).
  id: string;
  // The page's state, which the tile follows only while its own command
  // was answered and no state has told it yet.
  store: Store;
  item: LayoutItem;
  full: boolean;
  arranging: boolean;
  // The layout entries of the tile's menu (none: the menu offers only
  // `menu`); `place` names where the tile is hidden from ("overview").
  layout?: TileLayoutActions;
  place?: string;
  // More entries for the tile's menu.
  menu?: MenuAction[];
  // Sends a command (standard: the "command" page action).
  send?: (params: CommandParams) => Promise<unknown>;
  style?: Record<string, string>;
  onArrangeKey?: (event: KeyboardEvent) => void;
  onDragStart?: (event: PointerEvent, mode: 'move' | 'resize') => void;
}

// Drawn again only when what it shows or does changed: the device record
// (read from its own signal: a push that changes another record leaves the
// tile alone), its layout entry and place, and the functions it calls
// (which callers keep from one render to the next). Nothing while the state
// holds no record of that id.
export const DeviceTile = memoized(
  DeviceTileOf,
  (a: DeviceTileProps, b: DeviceTileProps) =>
    a.id === b.id &&
    a.store === b.store &&
    shallowSame(a.item, b.item) &&
    a.full === b.full &&
    a.arranging === b.arranging &&
    a.place === b.place &&
    shallowSame(a.style, b.style) &&
    a.layout === b.layout &&
    a.menu === b.menu &&
    a.send === b.send &&
    a.onArrangeKey === b.onArrangeKey &&
    a.onDragStart === b.onDragStart,
);

function DeviceTileOf(props: DeviceTileProps) {
  const device = props.store.device(props.id);
  return device ? <DeviceTileView {...props} device={device} /> : null;
}

function DeviceTileView(props: DeviceTileProps & { device: DeviceRecord }) {
  const { device, item } = props;
  const helpId = useId();
  // The command this view sends, until a state tells it (showsOwn).
  const [own, setOwn] = useState<OwnCommand | null>(null);
  // A refusal of this view's press (or of its Enable), and the device's
  // latest command then: it shows until another command.
  const [refusal, setRefusal] = useState<{ sentence: string; latest: string | null } | null>(null);
  // The pending confirmation: the user's answer resolves it.
  const [confirming, setConfirming] = useState<{ resolve: (yes: boolean) => void } | null>(null);

  // The tile follows the states the page takes (told apart by their count,
  // store.states) only while its own command was answered and its record
  // does not tell it yet (every push would draw it again otherwise).
  const state = own?.answer !== undefined && showsOwn(device, own, own.answeredIn) ? props.store.states.value : undefined;
  const commands = tileCommands(device, own, state);
  // The device's latest command as its record tells it, which a refusal
  // shown stands beside.
  const latest = useRef(commands.recorded);
  latest.current = commands.recorded;
  const ownShown = showsOwn(device, own, state);
  useEffect(() => {
    if (own && !ownShown) setOwn(null);
  }, [own, ownShown]);

  const { enabling, enable } = useEnabling(device.id, device.enabled === true, (sentence) =>
    setRefusal(sentence ? { sentence, latest: latest.current } : null),
  );

  const name = deviceName(device);
  const enabled = device.enabled === true;
  const available = device.available === true;
  // Shown as its source last told, not read since the start.
  const unread = notYetRead(device, props.store.unreadSources.value);
  // A command being sent, from this view or another: the device waits.
  const pending = commands.latest?.outcome === 'sending' ? commands.latest.action : null;
  const usable = enabled && available && !pending;
  const { controls, readings, readingPlaces } = tileParts(device, props.full ? 'full' : item.size);

  async function send(action: string, value: unknown) {
    const requestId = crypto.randomUUID();
    setRefusal(null);
    setOwn({ requestId, action, value });
    const outcome = await sendCommand(
      (params) =>
        (props.send ?? sendThroughBridge)(params)
          .then((answer) => answer as CommandResult)
          .catch((error) => Promise.reject(new Error(sentenceOf(error)))),
      device,
      action,
      value,
      () =>
        new Promise<boolean>((resolve) =>
          setConfirming({
            resolve: (yes) => {
              setConfirming(null);
              resolve(yes);
            },
          }),
        ),
      requestId,
    );
    if (outcome && outcome.status) {
      const answeredIn = props.store.states.peek();
      setOwn((now) => (now?.requestId === requestId ? { ...now, answer: outcome, answeredIn } : now));
      return;
    }
    // Refused outright, or not confirmed by the user: nothing was sent.
    setOwn((now) => (now?.requestId === requestId ? null : now));
    if (outcome) setRefusal({ sentence: outcome.text, latest: latest.current });
  }

  const label = (control: Control) => `${control.label} of ${name}`;
  function renderControl(control: Control) {
    const disabled = !usable;
    const shown = shownValue(control, commands.byAction.get(control.action));
    switch (control.kind) {
      case 'switch':
        return (
          <div class="control-row" key={control.action}>
            <span class="control-label" aria-hidden="true">
              {control.label}
            </span>
            <Switch
              label={label(control)}
              checked={shown.value === true}
              unconfirmed={shown.unconfirmed}
              disabled={disabled}
              pending={shown.pending}
              onChange={(on) => send(control.action, on)}
            />
          </div>
        );
      case 'slider':
        return (
          <Slider
            key={control.action}
            label={control.label}
            value={typeof shown.value === 'number' ? shown.value : undefined}
            unconfirmed={shown.unconfirmed}
            min={control.min}
            max={control.max}
            step={control.step}
            text={(v) => valueText(control, v)}
            disabled={disabled}
            onCommit={(v) => send(control.action, sliderValue(control, v))}
          />
        );
      case 'colour':
        return (
          <ColourInput
            key={control.action}
            label={control.label}
            value={typeof shown.value === 'string' ? shown.value : undefined}
            unconfirmed={shown.unconfirmed}
            disabled={disabled}
            onCommit={(v) => send(control.action, v)}
          />
        );
      case 'choice':
        return (
          <Choice
            key={control.action}
            label={control.label}
            value={typeof shown.value === 'string' ? shown.value : undefined}
            unconfirmed={shown.unconfirmed}
            choices={control.choices}
            text={(choice) => choiceText(choice, control.labels)}
            disabled={disabled}
            onChange={(v) => send(control.action, v)}
          />
        );
    }
  }

  const layout = props.layout;
  const menu: MenuAction[] = [
    ...(layout
      ? [
          ...(['small', 'medium', 'large'] as const).map((size) => ({
            label: size[0].toUpperCase() + size.slice(1),
            checked: item.size === size,
            run: () => layout.setSize(size),
          })),
          { label: item.minimized ? 'Expand' : 'Minimize', run: () => layout.minimize(!item.minimized) },
          { label: item.maximized ? 'Restore size' : 'Maximize', run: () => layout.maximize(!item.maximized) },
          { label: `Hide from the ${props.place ?? 'overview'}`, run: () => layout.hide() },
        ]
      : []),
    ...(props.menu ?? []),
  ];

  const refused = refusal && refusal.latest === commands.recorded ? refusal.sentence : null;
  // Why a device that cannot be used cannot be, on the status line too (over
  // the note of an ended command: lineNote): the line under the title is
  // often too narrow to show more than its start.
  const why = !available && !unread ? statusLine(device) : '';
  const note = lineNote(
    refused ? { word: '', text: refused, error: true } : tileNote(device, commands.latest),
    commands.latest,
    why,
  );
  const noteText = note ? [note.word, note.text].filter(Boolean).join(' — ') : '';
  const enablingText = enablingNote(device);
  const summary = [deviceRoom(device), unread ? stateSummary(device) : statusLine(device)].filter(Boolean).join(' · ');
  const classes = [
    `size-${item.size}`,
    props.full ? 'full' : '',
    item.minimized && !props.full ? 'minimized' : '',
    !available || !enabled ? 'inactive' : '',
    props.arranging ? 'arranging' : '',
  ]
    .filter(Boolean)
    .join(' ');

  return (
    <Tile
      icon={kindIcon(device.kind)}
      title={name}
      subtitle={summary}
      badge={usabilityNotes(device, unread).map((note) =>
        note === NOT_READ_YET ? { text: note, quiet: true as const } : note,
      )}
      busy={Boolean(pending || device.busy)}
      iconActive={Boolean(device.state && (device.state as Record<string, unknown>).power === true)}
      class={classes}
      style={props.style}
      describedBy={props.arranging ? helpId : undefined}
      focusable={props.arranging}
      data={{ tile: item.id }}
      onKeyDown={props.arranging ? props.onArrangeKey : undefined}
      onHeadPointerDown={props.arranging ? (event) => props.onDragStart?.(event, 'move') : undefined}
      actions={
        !props.arranging && menu.length > 0 && <MenuButton label={`Tile options for ${name}`} icon="more" actions={menu} />
      }
    >
      {props.arranging && (
        <p class="visually-hidden" id={helpId}>
          Use the arrow keys to move this tile, and Shift with the arrow keys to change its size.
        </p>
      )}
      {(!item.minimized || props.full) && (
        <div class="tile-body">
          {controls.length > 0 && <div class="tile-controls">{controls.map(renderControl)}</div>}
          {readingPlaces > 0 && (
            <div class="readings-place" style={{ '--reading-places': String(readingPlaces) }}>
              {readings.length > 0 && (
                <dl class="readings">
                  {readings.map((reading) => (
                    <div key={reading.key}>
                      <dt title={reading.label}>{reading.label}</dt>
                      <dd class={reading.words ? 'words' : undefined} title={reading.text}>
                        {reading.text}
                      </dd>
                    </div>
                  ))}
                </dl>
              )}
            </div>
          )}
          <div class="tile-foot">
            {enablingText ? (
              <div class="tile-note">
                <button
                  type="button"
                  class="button"
                  aria-label={`Enable ${name}`}
                  disabled={enabling}
                  onClick={enable}
                >
                  {enabling ? 'Enabling…' : 'Enable'}
                </button>
                {note?.error ? (
                  <span class="error" role="alert" title={noteText}>
                    {noteText}
                  </span>
                ) : (
                  <span title={enablingText}>{enablingText}</span>
                )}
              </div>
            ) : (
              <p
                class={`tile-status${note?.error ? ' error' : ''}`}
                role={note?.error ? 'alert' : 'status'}
                title={noteText || undefined}
              >
                {note?.word && <span class="status-word">{note.word}</span>}
                {note?.text}
              </p>
            )}
          </div>
        </div>
      )}
      {props.arranging && (
        <span
          class="resize-handle"
          aria-hidden="true"
          onPointerDown={(event) => props.onDragStart?.(event as PointerEvent, 'resize')}
        />
      )}
      <Dialog
        title={name}
        open={confirming !== null}
        onClose={() => confirming?.resolve(false)}
        actions={
          <>
            <button type="button" class="button" onClick={() => confirming?.resolve(false)}>
              Cancel
            </button>
            <button type="button" class="button primary" onClick={() => confirming?.resolve(true)}>
              Send
            </button>
          </>
        }
      >
        <p>{CONFIRM_SENTENCE}</p>
      </Dialog>
    </Tile>
  );
}
