// The Activity section: the device commands that reached a result, newest
// first, with their outcome and time.
import type { Store } from '../../state/store';
import { EmptyState } from '../../ui/empty_state';
import { Name } from '../../ui/name';
import { activityLines } from './activity';

export function Activity({ store }: { store: Store }) {
  const document = store.document.value;
  const lines = activityLines(document.activity, undefined, document.sentCommands);
  return (
    <section class="section activity" aria-labelledby="section-title">
      <header class="section-head">
        <h1 id="section-title">Activity</h1>
      </header>
      {lines.length === 0 ? (
        <EmptyState icon="activity" title="No activity yet" text="Every command sent to a device is listed here." />
      ) : (
        <ol class="activity-list" aria-label="Recent commands, newest first">
          {lines.map((line) => (
            <li key={line.key} class={line.failed ? 'failed' : ''}>
              <div class="row-text">
                <span class="row-title">
                  <Name text={line.name} lines={2} />
                </span>
                <span class="row-sub">{line.action}</span>
              </div>
              <span class={`state-badge${line.failed ? ' bad' : ''}`}>{line.status}</span>
              {line.at !== null && (
                <time class="row-time" dateTime={new Date(line.at * 1000).toISOString()}>
                  {line.when}
                </time>
              )}
            </li>
          ))}
        </ol>
      )}
    </section>
  );
}
