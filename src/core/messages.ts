// The messages between the pages and the scanner service: each type with its request and reply,
// and what a page may take from a reply as it came. A leaf like the records it names.
import type { TF } from '../data/timeframes';
import type { Candle } from '../engine/types';
import { SETTINGS_FIELDS, type CandlesReply, type ScanConfig, type Settings, type StateReply } from './records';
import { isRecord } from './shapes';

/** The answer to a write or a command. */
export type Ack = { ok: true } | { ok: false; error: string };

/** What the pages ask the scanner service, each with the fields it carries and the reply it gets. */
export interface ServiceMessages {
  getState: { request: object; reply: StateReply };
  getSettings: { request: object; reply: Settings };
  setConfig: { request: { config: ScanConfig }; reply: Ack };
  setSettings: { request: { settings: Settings }; reply: Ack };
  scanNow: { request: object; reply: Ack };
  getCandles: { request: { marketId: string; tf: TF }; reply: CandlesReply };
}

/** What the scanner service tells the main page, which answers nothing. */
export interface PageMessages {
  playSound: { request: { src: string } };
}

export type ServiceType = keyof ServiceMessages;
type MessageMap<M> = { [K in keyof M]: { request: object } };
export type Reply<K extends ServiceType> = ServiceMessages[K]['reply'];
export type Message<M extends MessageMap<M>, K extends keyof M> = { type: K } & M[K]['request'];
export type ServiceMessage<K extends ServiceType> = Message<ServiceMessages, K>;
export type PageMessage<K extends keyof PageMessages> = Message<PageMessages, K>;

/** A message's fields as they came: anything may be in them until the handler has looked. */
export type Incoming<M extends MessageMap<M>, K extends keyof M> = {
  readonly [F in keyof M[K]['request']]?: unknown;
};

/** One handler per message type, answering its reply: a type without one does not compile. */
export type Handlers<M extends MessageMap<M> & { [K in keyof M]: { reply: unknown } } = ServiceMessages> = {
  [K in keyof M]: (msg: Incoming<M, K>) => Promise<M[K]['reply']>;
};

export function isServiceType(t: unknown, handlers: Handlers): t is ServiceType {
  return typeof t === 'string' && Object.hasOwn(handlers, t);
}

/** Only a whole reply counts as the state; a refusal or a torn reply is a missing one. */
export function isStateReply(r: unknown): r is StateReply {
  return isRecord(r) && r.ok !== false &&
    isRecord(r.config) && isRecord(r.settings) && isRecord(r.status) &&
    Array.isArray(r.live) && Array.isArray(r.history) && Array.isArray(r.patterns);
}

/** Only a whole record may fill the settings page: Save writes every field, so a partial one would lose the rest. */
export function isSettingsRecord(x: unknown): x is Settings {
  if (!x || typeof x !== 'object' || Array.isArray(x)) return false;
  return SETTINGS_FIELDS.every((k) => k in x);
}

/** A confirmation only when it says so; a refusal keeps the reason it gives, if it gives one. */
export function readAck(r: unknown): Ack | null {
  if (!isRecord(r)) return null;
  if (r.ok === true) return { ok: true };
  return typeof r.error === 'string' ? { ok: false, error: r.error } : null;
}

/** Candles only when there are some; a refusal keeps its reason; anything else answered is "no data". */
export function readCandles(r: unknown): CandlesReply | null {
  if (r === undefined || r === null) return null;
  const c = r as { ok?: unknown; candles?: unknown; error?: unknown };
  if (c.ok === true && Array.isArray(c.candles) && c.candles.length > 0) return { ok: true, candles: c.candles as Candle[] };
  return { ok: false, error: c.ok !== true && typeof c.error === 'string' ? c.error : '' };
}

export const readState = (r: unknown): StateReply | null => (isStateReply(r) ? r : null);
export const readSettings = (r: unknown): Settings | null => (isSettingsRecord(r) ? r : null);

/** How a page reads the replies to the messages `K`: it sends only those. */
export type ReplyReaders<K extends ServiceType> = { readonly [P in K]: (r: unknown) => Reply<P> | null };

/**
 * What a page takes from each reply as it came, or null where there is nothing to take. A page
 * takes the readers of the messages it sends, so that it builds no table it does not read.
 */
export const READ_REPLY: ReplyReaders<ServiceType> = {
  getState: readState,
  getSettings: readSettings,
  setConfig: readAck,
  setSettings: readAck,
  scanNow: readAck,
  getCandles: readCandles,
};

/**
 * The candles of a "getCandles" reply, or the reason to show instead: the service's error,
 * `noReply` for a missing reply, "no data" for an empty one.
 */
export function candlesOfReply(reply: CandlesReply | null, noReply = 'no data'): { candles: Candle[] } | { error: string } {
  if (!reply) return { error: noReply };
  if (reply.ok) return { candles: reply.candles };
  return { error: reply.error || 'no data' };
}
