// The pages' one road to the native side.
//
// call(method, params) posts {v: 1, method, params, answer: "text"} to the
// reply handler "orvello" and resolves with the answer, which the host hands
// over as its JSON text (the web view carries one string at once, while it
// carries an object member by member: a large home's state took a quarter of
// a second that way, in each process). A refusal rejects with a
// BridgeError whose message is the native sentence, exactly as sent: pages
// show it to the user unchanged and never write their own text for a native
// failure. Every answer that carries "home" is the whole state and is handed
// to the observers (the store) before the caller sees it. send(method,
// params) posts the same with "answer": "none" and reads nothing: the host
// answers null once the action is done, or refuses with its sentence.
//
// The room pages (floor-plan editor and room view) also have the plain handler
// "quarrow": post(type, fields) sends a message; request(type, fields) sends
// it with a fresh callId and resolves when the host calls
// window.quarrow.reply(callId, answer) (an answer {"error": sentence} rejects
// with that sentence). installQuarrowReply() defines window.quarrow.
import type { Answers, Method, Params } from './methods';

export type { Answers, Method, Params } from './methods';

// The sentence of the host when it is gone (the window closed): also what a
// page outside the application's window meets.
export const WINDOW_CLOSED = 'This Orvello window has closed.';

export class BridgeError extends Error {
  constructor(sentence: string) {
    super(sentence);
    this.name = 'BridgeError';
  }
}

interface ReplyHandler {
  postMessage(message: unknown): Promise<unknown>;
}
interface PlainHandler {
  postMessage(message: unknown): void;
}
interface WebKitHandlers {
  orvello?: ReplyHandler;
  quarrow?: PlainHandler;
}

function handlers(): WebKitHandlers | undefined {
  const host = globalThis as unknown as { webkit?: { messageHandlers?: WebKitHandlers } };
  return host.webkit?.messageHandlers;
}

// The sentence a rejection carries: the host rejects with an Error whose
// message is one sentence.
export function sentenceOf(reason: unknown): string {
  if (reason instanceof Error && reason.message) return reason.message;
  if (typeof reason === 'string' && reason) return reason;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string')
    return (reason as { message: string }).message;
  return WINDOW_CLOSED;
}

type Observer = (answer: Record<string, unknown>) => void;
const observers = new Set<Observer>();

// Calls `observer` with every answer that carries "home".
export function observeStateAnswers(observer: Observer): () => void {
  observers.add(observer);
  return () => observers.delete(observer);
}

export function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

// The answer as the host hands it over: its JSON text (a value only where a
// stand-in of the host answers one), or none at all when `answer` is "none".
async function posted(method: string, params: unknown, answer: 'text' | 'none' = 'text'): Promise<unknown> {
  const handler = handlers()?.orvello;
  if (!handler) throw new BridgeError(WINDOW_CLOSED);
  try {
    return await handler.postMessage({ v: 1, method, params: params ?? {}, answer });
  } catch (reason) {
    throw new BridgeError(sentenceOf(reason));
  }
}

// The one signature: a method of the map (methods.ts) with its parameters.
export async function call<M extends Method>(method: M, params?: Params<M>): Promise<Answers[M]> {
  let answer = await posted(method, params);
  if (typeof answer === 'string') answer = JSON.parse(answer);
  if (isObject(answer) && 'home' in answer) for (const observer of observers) observer(answer);
  return answer as Answers[M];
}

// The same for a caller that reads nothing of the answer, only whether the
// host refused: the host is asked for no answer, state and all (a change of
// the home reaches the page with the host's push that follows it). Enabling
// a large home's devices one by one spent most of its time on the whole
// state of each answer: written out by the host, carried over, made a string
// of and left unread.
export async function send<M extends Method>(method: M, params?: Params<M>): Promise<void> {
  await posted(method, params, 'none');
}

// The room pages' plain messages.
export function post(type: string, fields: Record<string, unknown> = {}): boolean {
  const handler = handlers()?.quarrow;
  if (!handler) return false;
  handler.postMessage({ ...fields, type });
  return true;
}

const pending = new Map<number, { resolve: (answer: unknown) => void; reject: (error: Error) => void }>();
let nextCallId = 1;

export function request(type: string, fields: Record<string, unknown> = {}): Promise<unknown> {
  const callId = nextCallId++;
  return new Promise((resolve, reject) => {
    pending.set(callId, { resolve, reject });
    if (!post(type, { ...fields, callId })) {
      pending.delete(callId);
      reject(new BridgeError(WINDOW_CLOSED));
    }
  });
}

// What the host calls with a room message's answer.
export function reply(callId: unknown, answer: unknown): void {
  if (typeof callId !== 'number') return;
  const waiting = pending.get(callId);
  if (!waiting) return;
  pending.delete(callId);
  if (isObject(answer) && typeof answer.error === 'string') waiting.reject(new BridgeError(answer.error));
  else waiting.resolve(answer);
}

export function installQuarrowReply(): void {
  (globalThis as unknown as { quarrow: { reply: typeof reply } }).quarrow = { reply };
}
