// A device's controls in the main window, opened from its row in Devices:
// its tile at its largest (every control, its readings, the answer of its
// last command, and the offer to enable it while it is not enabled), with
// the way on to its settings. Nothing while the state holds no such device.
import type { Store } from '../../state/store';
import { DeviceTile } from '../../shared/tiles/tile';
import { Dialog } from '../../ui/dialog';

export function DeviceControls(props: { store: Store; id: string; onSettings: () => void; onClose: () => void }) {
  const { id } = props;
  const name = props.store.deviceShapesById.value.get(id)?.name;
  if (name === undefined) return null;
  return (
    <Dialog
      title={name}
      open
      wide
      onClose={props.onClose}
      actions={
        <>
          <button type="button" class="button" onClick={props.onSettings}>
            Settings…
          </button>
          <button type="button" class="button primary" onClick={props.onClose}>
            Close
          </button>
        </>
      }
    >
      <div class="canvas stacked device-controls">
        <DeviceTile
          store={props.store}
          id={id}
          item={{ id: `device:${id}`, size: 'large', hidden: false }}
          full={false}
          arranging={false}
        />
      </div>
    </Dialog>
  );
}
