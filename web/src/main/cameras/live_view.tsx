// A camera's live picture: the session that "camera.session" answers, played
// with Media Source. The initialisation segment goes in first, then the
// media segments in order as the camera helper makes them; a passed segment
// ("410") goes on from the one the helper names, an ended stream ("404")
// asks for a new session. The picture stays near the live edge and keeps
// about half a minute of video. Nothing plays while the window is hidden or
// the helper is not ready.
import { useEffect, useRef, useState } from 'preact/hooks';

import { call, isObject, sentenceOf } from '../../bridge/bridge';
import { type LiveSession, liveSeek, liveSession, segmentUrl, UNPLAYABLE } from './cameras';

const ENDED = Symbol('ended');
const KEEP_SECONDS = 30;

class Stopped extends Error {}

function waitFor(target: EventTarget, event: string, signal: AbortSignal, failure?: string): Promise<void> {
  return new Promise((resolve, reject) => {
    const done = () => {
      cleanup();
      resolve();
    };
    const failed = () => {
      cleanup();
      reject(new Error(failure ?? UNPLAYABLE));
    };
    const aborted = () => {
      cleanup();
      reject(new Stopped());
    };
    const cleanup = () => {
      target.removeEventListener(event, done);
      target.removeEventListener('error', failed);
      signal.removeEventListener('abort', aborted);
    };
    target.addEventListener(event, done);
    target.addEventListener('error', failed);
    signal.addEventListener('abort', aborted);
  });
}

async function append(buffer: SourceBuffer, bytes: ArrayBuffer, signal: AbortSignal) {
  const finished = waitFor(buffer, 'updateend', signal);
  buffer.appendBuffer(bytes);
  await finished;
}

async function detailOf(answer: Response): Promise<string> {
  const body: unknown = await answer.json().catch(() => null);
  return isObject(body) && typeof body.detail === 'string' ? body.detail : 'The live view stopped.';
}

// Starts where the buffer starts, follows the live edge, and drops what
// lies far behind it.
async function keepLive(video: HTMLVideoElement, buffer: SourceBuffer, signal: AbortSignal) {
  if (!buffer.buffered.length) return;
  const start = buffer.buffered.start(0);
  const end = buffer.buffered.end(buffer.buffered.length - 1);
  const to = liveSeek(video.currentTime, start, end);
  if (to !== null) video.currentTime = to;
  if (video.currentTime - start > KEEP_SECONDS && !buffer.updating) {
    const finished = waitFor(buffer, 'updateend', signal);
    buffer.remove(start, video.currentTime - KEEP_SECONDS / 2);
    await finished;
  }
}

// Plays one session until it ends (ENDED) or fails (throws its sentence).
async function playSession(
  video: HTMLVideoElement,
  session: LiveSession,
  signal: AbortSignal,
  onPicture: () => void,
): Promise<typeof ENDED> {
  if (typeof MediaSource === 'undefined' || !MediaSource.isTypeSupported(session.mimeType))
    throw new Error(UNPLAYABLE);
  const source = new MediaSource();
  const address = URL.createObjectURL(source);
  try {
    const opened = waitFor(source, 'sourceopen', signal);
    video.src = address;
    await opened;
    const buffer = source.addSourceBuffer(session.mimeType);
    const init = await fetch(session.init, { signal, cache: 'no-store' });
    if (!init.ok) {
      if (init.status === 404) return ENDED;
      throw new Error(await detailOf(init));
    }
    await append(buffer, await init.arrayBuffer(), signal);
    let n = session.firstSegment;
    let waits = 0;
    let shown = false;
    while (!signal.aborted) {
      const answer = await fetch(segmentUrl(session, n), { signal, cache: 'no-store' });
      if (answer.ok) {
        await append(buffer, await answer.arrayBuffer(), signal);
        n += 1;
        waits = 0;
        if (video.paused) video.play().catch(() => undefined);
        if (!shown) {
          shown = true;
          onPicture();
        }
        await keepLive(video, buffer, signal);
      } else if (answer.status === 410) {
        const body: unknown = await answer.json().catch(() => null);
        n = isObject(body) && typeof body.next === 'number' && body.next > n ? body.next : n + 1;
      } else if (answer.status === 404) {
        return ENDED;
      } else if (answer.status === 504 && ++waits < 3) {
        continue;
      } else {
        throw new Error(await detailOf(answer));
      }
    }
    throw new Stopped();
  } finally {
    URL.revokeObjectURL(address);
  }
}

type Phase = 'off' | 'starting' | 'playing' | 'failed';

export function LiveView(props: { cameraId: string; name: string; fit: 'fill' | 'fit'; active: boolean; waiting: string }) {
  const videoRef = useRef<HTMLVideoElement>(null);
  const [phase, setPhase] = useState<Phase>('off');
  const [sentence, setSentence] = useState('');
  const [attempt, setAttempt] = useState(0);

  useEffect(() => {
    const video = videoRef.current;
    if (!video || !props.active) {
      setPhase('off');
      return undefined;
    }
    const controller = new AbortController();
    const { signal } = controller;
    setPhase('starting');
    (async () => {
      // A stream that ends is followed by a new session; one that ends
      // before it showed anything is not asked again and again.
      for (let emptySessions = 0; emptySessions < 3; ) {
        const answer = await call('camera.session', { id: props.cameraId });
        if (signal.aborted) throw new Stopped();
        const session = liveSession(answer);
        if (typeof session === 'string') throw new Error(session);
        let pictured = false;
        await playSession(video, session, signal, () => {
          pictured = true;
          setPhase('playing');
        });
        emptySessions = pictured ? 0 : emptySessions + 1;
      }
      throw new Error('The camera sent no video for the live view.');
    })().catch((reason: unknown) => {
      if (reason instanceof Stopped || signal.aborted) return;
      setSentence(sentenceOf(reason));
      setPhase('failed');
    });
    return () => {
      controller.abort();
      video.pause();
      video.removeAttribute('src');
      video.load();
    };
  }, [props.cameraId, props.active, attempt]);

  return (
    <div class={`live-view fit-${props.fit}`} data-phase={phase}>
      <video ref={videoRef} muted playsInline aria-label={`Live view of ${props.name}`} />
      {phase !== 'playing' && (
        <div class="live-note" role={phase === 'failed' ? 'alert' : 'status'}>
          {phase === 'failed' ? (
            <>
              <span>{sentence}</span>
              <button type="button" class="button" onClick={() => setAttempt(attempt + 1)}>
                Try again
              </button>
            </>
          ) : phase === 'starting' ? (
            <span>Connecting to the camera…</span>
          ) : (
            <span>{props.waiting}</span>
          )}
        </div>
      )}
    </div>
  );
}
