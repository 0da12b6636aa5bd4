// Short notes at the foot of the window: what an action answered, or the
// native sentence of a refusal (kept until dismissed).
import { signal } from '@preact/signals';

import { Icon } from './icons';

export interface Toast {
  id: number;
  text: string;
  error: boolean;
}

export const toasts = signal<Toast[]>([]);
let nextId = 1;

export function dismiss(id: number) {
  toasts.value = toasts.value.filter((toast) => toast.id !== id);
}

export function showToast(text: string, error = false) {
  const id = nextId++;
  toasts.value = [...toasts.value.slice(-3), { id, text, error }];
  if (!error) setTimeout(() => dismiss(id), 6000);
}

export function Toasts() {
  return (
    <div class="toasts" aria-live="polite">
      {toasts.value.map((toast) => (
        <div class={`toast${toast.error ? ' error' : ''}`} role={toast.error ? 'alert' : 'status'} key={toast.id}>
          <span class="toast-text">{toast.text}</span>
          <button type="button" class="icon-button" aria-label="Dismiss" onClick={() => dismiss(toast.id)}>
            <Icon name="close" size={16} />
          </button>
        </div>
      ))}
    </div>
  );
}
