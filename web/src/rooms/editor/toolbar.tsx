// The editor's toolbar: undo and redo, a button for each kind of piece to
// add, the plan file's import and export, the room view, and saving.
import type { ListKey } from '../../shared/plan/plan';
import { Icon } from '../../ui/icons';

// The toolbar's additions.
const ADD_BUTTONS: { list: ListKey; label: string; icon?: string }[] = [
  { list: 'rooms', label: 'Room', icon: 'plus' },
  { list: 'lights', label: 'Light', icon: 'light' },
  { list: 'acs', label: 'Climate unit', icon: 'climate' },
  { list: 'furniture', label: 'Furniture' },
  { list: 'openings', label: 'Door' },
  { list: 'scenes', label: 'Scene', icon: 'scenes' },
];

export function EditorToolbar(props: {
  canUndo: boolean;
  canRedo: boolean;
  // A file or save request is under way.
  busy: boolean;
  onUndo: () => void;
  onRedo: () => void;
  onAdd: (list: ListKey) => void;
  onImport: () => void;
  onExport: () => void;
  onRoomView: () => void;
  onSave: () => void;
}) {
  return (
    <div class="toolbar" role="toolbar" aria-label="Floor plan">
      <button type="button" class="icon-button" aria-label="Undo" disabled={!props.canUndo} onClick={props.onUndo}>
        <Icon name="undo" size={18} />
      </button>
      <button type="button" class="icon-button" aria-label="Redo" disabled={!props.canRedo} onClick={props.onRedo}>
        <Icon name="redo" size={18} />
      </button>
      <span class="toolbar-gap" />
      {ADD_BUTTONS.map(({ list, label, icon }) => (
        <button type="button" class="button" key={list} data-add={list} onClick={() => props.onAdd(list)}>
          {icon && <Icon name={icon} size={16} />}
          <span>{label}</span>
        </button>
      ))}
      <span class="toolbar-gap" />
      <button type="button" class="button" data-file="import" disabled={props.busy} onClick={props.onImport}>
        Import…
      </button>
      <button type="button" class="button" data-file="export" disabled={props.busy} onClick={props.onExport}>
        Export…
      </button>
      <button type="button" class="button" onClick={props.onRoomView}>
        Room view
      </button>
      <button type="button" class="button primary" data-save disabled={props.busy} onClick={props.onSave}>
        Save
      </button>
    </div>
  );
}
