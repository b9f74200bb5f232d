// Messages to the scanner service from every page. A failure is a value here: the caller gets null, never an error.
import type { Reply, ReplyReaders, ServiceMessage, ServiceType } from '../core/messages';
import type { RuntimeMessage } from '../runtime/types';
import { pageRuntime } from './runtime';

const RETRY_MS = 400;

/** Whole records that the service stores as they come: resending an older one would undo a newer. */
const WHOLE_WRITES = new Set<string>(['setConfig', 'setSettings'] satisfies ServiceType[]);
const writeGen = new Map<string, number>();

function attempt(msg: RuntimeMessage): Promise<unknown> {
  return new Promise((resolve) => {
    try {
      const { runtime } = pageRuntime();
      runtime.sendMessage(msg, (reply?: unknown) => {
        resolve(runtime.lastError ? null : reply ?? null);
      });
    } catch {
      resolve(null);
    }
  });
}

/** A page's `send` of the messages it has readers for (see READ_REPLY). */
export function sender<S extends ServiceType>(readers: ReplyReaders<S>) {
  /** Sends one message; on no reply tries once more after 400 ms. Resolves with what its reply reads as, or null. */
  return async function send<K extends S>(msg: ServiceMessage<K>, retry = true): Promise<Reply<K> | null> {
    const read: (r: unknown) => Reply<K> | null = readers[msg.type];
    return read(await sendRaw(msg, retry));
  };
}

/** The transport under `send`: resolves with the reply as it came, or null. */
export async function sendRaw(msg: RuntimeMessage, retry = true): Promise<unknown> {
  const type = String(msg.type);
  let gen = 0;
  if (WHOLE_WRITES.has(type)) {
    gen = (writeGen.get(type) ?? 0) + 1;
    writeGen.set(type, gen);
  }
  const first = await attempt(msg);
  if (first !== null || !retry) return first;
  await new Promise((r) => setTimeout(r, RETRY_MS));
  if (gen && writeGen.get(type) !== gen) return null;
  return attempt(msg);
}
