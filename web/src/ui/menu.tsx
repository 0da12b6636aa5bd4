// A menu button: the button opens a list of actions, the arrow keys move
// among them, Escape or a choice closes it and gives focus back.
import { useEffect, useId, useRef, useState } from 'preact/hooks';

import { Icon } from './icons';

export interface MenuAction {
  label: string;
  checked?: boolean;
  disabled?: boolean;
  run: () => void;
}

export function MenuButton(props: { label: string; icon?: string; actions: MenuAction[]; text?: string }) {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);
  const id = useId();
  useEffect(() => {
    if (!open) return undefined;
    const first = list.current?.querySelector<HTMLButtonElement>('button:not([disabled])');
    first?.focus();
    const away = (event: PointerEvent) => {
      const target = event.target as Node;
      if (!list.current?.contains(target) && !button.current?.contains(target)) setOpen(false);
    };
    document.addEventListener('pointerdown', away, true);
    return () => document.removeEventListener('pointerdown', away, true);
  }, [open]);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  const onKeyDown = (event: KeyboardEvent) => {
    const items = [...(list.current?.querySelectorAll<HTMLButtonElement>('button:not([disabled])') ?? [])];
    const at = items.indexOf(document.activeElement as HTMLButtonElement);
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
    } else if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      const step = event.key === 'ArrowDown' ? 1 : -1;
      items[(at + step + items.length) % items.length]?.focus();
    } else if (event.key === 'Home' || event.key === 'End') {
      event.preventDefault();
      items[event.key === 'Home' ? 0 : items.length - 1]?.focus();
    } else if (event.key === 'Tab') {
      setOpen(false);
    }
  };
  return (
    <div class="menu-anchor">
      <button
        ref={button}
        type="button"
        class={props.text ? 'button' : 'icon-button'}
        aria-label={props.text ? undefined : props.label}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? id : undefined}
        onClick={() => setOpen(!open)}
      >
        {props.icon && <Icon name={props.icon} size={props.text ? 18 : 20} />}
        {props.text && <span>{props.text}</span>}
      </button>
      {open && (
        <div class="menu" role="menu" id={id} aria-label={props.label} ref={list} onKeyDown={onKeyDown}>
          {props.actions.map((action) => (
            <button
              type="button"
              key={action.label}
              role={action.checked === undefined ? 'menuitem' : 'menuitemradio'}
              aria-checked={action.checked === undefined ? undefined : action.checked}
              disabled={action.disabled}
              tabIndex={-1}
              onClick={() => {
                close();
                action.run();
              }}
            >
              <span class="menu-check" aria-hidden="true">
                {action.checked ? <Icon name="check" size={16} /> : null}
              </span>
              {action.label}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
