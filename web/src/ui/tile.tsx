// A tile's frame: an icon, a title with a line under it (reaching under the
// actions at the right of its header), and its body. The title is a name from outside
// (ui/name.tsx), clamped to two lines. The line under it is one line high
// whatever it holds: the subtitle (a name from outside, cut to that line)
// and then the badges, each cut with an ellipsis when the line is too short
// (its whole text is its tooltip; a quiet one is drawn as plain muted text,
// as a mark of what is not known yet rather than of a fault, in the same
// place); the place of the busy mark is kept while
// nothing is busy. So a badge, a subtitle or a busy mark that comes or goes
// never changes the tile's height or where its title wraps. Sections fill
// it with their own content (a device's controls, a camera's picture).
import type { ComponentChildren } from 'preact';
import { useId } from 'preact/hooks';

import { Icon } from './icons';
import { Name } from './name';

export type Badge = string | { text: string; quiet: true };

export function Tile(props: {
  icon: string;
  title: string;
  subtitle?: string;
  badge?: Badge | Badge[];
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
        </div>
        <span class="busy-place">{props.busy && <span class="busy-dot" role="img" aria-label="Working" />}</span>
        {props.actions}
        <p class="tile-sub">
          {props.subtitle && <Name text={props.subtitle} lines={1} class="tile-sub-text" />}
          {badges.map((badge) => {
            const text = typeof badge === 'string' ? badge : badge.text;
            return (
              <span key={text} class={typeof badge === 'string' ? 'badge' : 'badge quiet'} title={text}>
                {text}
              </span>
            );
          })}
        </p>
      </header>
      {props.children}
    </article>
  );
}
