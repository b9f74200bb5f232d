// The host's call interface as the page services use it, and byte helpers for its commands.

import { getHostHandle, type HostHandle } from '../host/channel';
import { HTTP_FAILURE } from '../host/contract';
import { KindedError } from '../runtime/errors';

export function host(): HostHandle {
  const h = getHostHandle();
  if (!h) throw new KindedError('no connection to the desktop host', HTTP_FAILURE.noConnection);
  return h;
}

export function hostCall(cmd: string, args?: Record<string, unknown>): Promise<unknown> {
  try {
    return host().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Bytes as a frame may hand them over: a typed array or buffer (of any realm), or a list of values. */
export function toBytes(v: unknown): Uint8Array {
  if (v === undefined || v === null) return new Uint8Array(0);
  if (ArrayBuffer.isView(v)) return new Uint8Array(v.buffer, v.byteOffset, v.byteLength);
  if (Object.prototype.toString.call(v) === '[object ArrayBuffer]') return new Uint8Array(v as ArrayBuffer);
  if (Array.isArray(v)) return Uint8Array.from(v, (n) => Number(n) & 0xff);
  throw new TypeError('not a byte list');
}

export function toBase64(bytes: Uint8Array): string {
  let bin = '';
  const CHUNK = 0x8000;
  for (let i = 0; i < bytes.length; i += CHUNK) {
    bin += String.fromCharCode(...bytes.subarray(i, i + CHUNK));
  }
  return btoa(bin);
}

/** Decodes a data: URL in place; the page's policy refuses fetching one. */
export function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(',');
  if (!url.startsWith('data:') || comma < 0) throw new Error('not a data URL');
  const meta = url.slice(5, comma);
  const payload = url.slice(comma + 1);
  if (/;base64$/i.test(meta)) {
    const bin = atob(decodeURIComponent(payload));
    return Uint8Array.from(bin, (c) => c.charCodeAt(0));
  }
  const out: number[] = [];
  const enc = new TextEncoder();
  for (let i = 0; i < payload.length; i++) {
    const c = payload[i]!;
    if (c === '%' && /^[0-9a-fA-F]{2}$/.test(payload.slice(i + 1, i + 3))) {
      out.push(parseInt(payload.slice(i + 1, i + 3), 16));
      i += 2;
    } else {
      out.push(...enc.encode(c));
    }
  }
  return Uint8Array.from(out);
}
