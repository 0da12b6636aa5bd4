// The main window's sidebar: one entry a section, the current one marked;
// collapsed it shows the icons alone (each keeps its accessible name). The
// title (the home's name) shows in full, on as many lines as it needs.
import { Icon } from './icons';
import { Name } from './name';

export interface SidebarEntry {
  id: string;
  label: string;
  icon: string;
}

export function Sidebar(props: {
  entries: SidebarEntry[];
  current: string;
  collapsed: boolean;
  title: string;
  onSelect: (id: string) => void;
  onToggle: () => void;
}) {
  return (
    <nav class={`sidebar${props.collapsed ? ' collapsed' : ''}`} aria-label="Sections">
      <div class="sidebar-head">
        {!props.collapsed && (
          <span class="sidebar-title">
            <Name text={props.title} />
          </span>
        )}
        <button
          type="button"
          class="icon-button"
          aria-label={props.collapsed ? 'Expand sidebar' : 'Collapse sidebar'}
          aria-expanded={!props.collapsed}
          onClick={props.onToggle}
        >
          <Icon name="sidebar" />
        </button>
      </div>
      <ul>
        {props.entries.map((entry) => (
          <li key={entry.id}>
            <button
              type="button"
              class="sidebar-entry"
              data-section={entry.id}
              aria-current={entry.id === props.current ? 'page' : undefined}
              aria-label={props.collapsed ? entry.label : undefined}
              title={props.collapsed ? entry.label : undefined}
              onClick={() => props.onSelect(entry.id)}
            >
              <Icon name={entry.icon} />
              {!props.collapsed && <span>{entry.label}</span>}
            </button>
          </li>
        ))}
      </ul>
    </nav>
  );
}
