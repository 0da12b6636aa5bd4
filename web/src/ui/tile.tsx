// A tile's frame: an icon, a title with a line under it and badges, actions
// at the right of its header, and its body. The title and the line are
// names from outside (ui/name.tsx), each clamped to two lines. Sections fill it with their own
// content (a device's controls, a camera's picture).
import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

import { Icon } from './icons';
import { Name } from './name';

export function Tile(props: {
  icon: string;
  title: string;
  subtitle?: string;
  badge?: string | string[];
  busy?: boolean;
  iconActive?: boolean;
  actions?: ComponentChildren;
  children?: ComponentChildren;
  class?: string;
  style?: Record<string, string>;
  describedBy?: string;
  focusable?: boolean;
  data?: Record<string, string>;
  onKeyDown?: (event: KeyboardEvent) => void;
  onHeadPointerDown?: (event: PointerEvent) => void;
}) {
  const titleId = useId();
  const badges = [props.badge ?? []].flat();
  const data: Record<string, string> = {};
  for (const [key, value] of Object.entries(props.data ?? {})) data[`data-${key}`] = value;
  return (
    <article
      {...data}
      class={`tile${props.class ? ` ${props.class}` : ''}`}
      style={props.style}
      aria-labelledby={titleId}
      aria-describedby={props.describedBy}
      aria-busy={props.busy ? 'true' : undefined}
      tabIndex={props.focusable ? 0 : undefined}
      onKeyDown={props.onKeyDown}
    >
      <header
        class="tile-head"
        onPointerDown={props.onHeadPointerDown ? (event) => props.onHeadPointerDown!(event as PointerEvent) : undefined}
      >
        <span class={`tile-icon${props.iconActive ? ' active' : ''}`}>
          <Icon name={props.icon} />
        </span>
        <div class="tile-titles">
          <h3 id={titleId}>
            <Name text={props.title} lines={2} />
          </h3>
          {props.subtitle && (
            <p class="tile-sub">
              <Name text={props.subtitle} lines={2} />
            </p>
          )}
          {badges.length > 0 && (
            <span class="badges">
              {badges.map((badge) => (
                <span key={badge} class="badge">
                  {badge}
                </span>
              ))}
            </span>
          )}
        </div>
        {props.busy && <span class="busy-dot" role="img" aria-label="Working" />}
        {props.actions}
      </header>
      {props.children}
    </article>
  );
}
