import type { ComponentChildren } from 'preact';

import { Icon } from './icons';

export function EmptyState(props: { icon: string; title: string; text?: string; children?: ComponentChildren }) {
  return (
    <div class="empty-state">
      <span class="empty-icon">
        <Icon name={props.icon} size={40} />
      </span>
      <h2>{props.title}</h2>
      {props.text && <p>{props.text}</p>}
      {props.children && <div class="empty-actions">{props.children}</div>}
    </div>
  );
}
