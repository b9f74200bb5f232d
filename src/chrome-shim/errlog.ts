// The error log that every page appends to, kept in page storage.

import { ERR_LOG, state } from './state';

const KEEP = 10;
const STACK_CHARS = 400;
/** A message may carry a whole server answer or page text. */
const MSG_CHARS = 400;

function isErrorLike(e: unknown): e is { message: string; stack?: unknown } {
  if (e instanceof Error) return true;
  // Errors made in another frame fail instanceof.
  return Object.prototype.toString.call(e) === '[object Error]' ||
    (!!e && typeof e === 'object' && typeof (e as Error).message === 'string' && 'stack' in e);
}

export function logErr(where: string, e: unknown): void {
  try {
    const raw = localStorage.getItem(ERR_LOG);
    const list: unknown = raw === null ? [] : JSON.parse(raw);
    if (!Array.isArray(list)) return;
    const err = isErrorLike(e);
    list.push({
      t: new Date().toISOString(),
      role: state.role,
      where,
      msg: (err ? e.message : String(e)).slice(0, MSG_CHARS),
      stack: err && typeof e.stack === 'string' ? e.stack.slice(0, STACK_CHARS) : '',
    });
    localStorage.setItem(ERR_LOG, JSON.stringify(list.slice(-KEEP)));
  } catch {
    /* logging never fails its caller */
  }
}
