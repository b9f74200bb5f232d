// Shape checks for what the store reads back, and the tables that tie them to a record's fields.
// The page storage is shared with the pages and open to anything that writes it, so a stored value
// is trusted only once it has the shape of its record: a wrong value must cost the user that
// value, never every sweep after it.
import { isTF } from '../data/timeframes';

export type Check = (x: unknown) => boolean;

export const isRecord = (x: unknown): x is Record<string, unknown> =>
  typeof x === 'object' && x !== null && !Array.isArray(x);

export const num: Check = (x) => typeof x === 'number' && Number.isFinite(x);
export const str: Check = (x) => typeof x === 'string';
export const bool: Check = (x) => typeof x === 'boolean';
export const tf: Check = isTF;
export const oneOf = (...values: readonly unknown[]): Check => (x) => values.includes(x);
export const opt = (c: Check): Check => (x) => x === undefined || c(x);

/** A record whose every named field passes its check; other fields are not looked at. */
export function shaped(fields: Readonly<Record<string, Check>>): Check {
  const entries = Object.entries(fields);
  return (x) => isRecord(x) && entries.every(([k, c]) => c(x[k]));
}

// One line per key and kind of fault for the worker's life: a bad value stays stored until the
// service next writes that key, and every read would repair it again.
const warned = new Set<string>();

export function warnRepair(key: string, what: string): void {
  const line = `stored "${key}" ${what}`;
  if (warned.has(line)) return;
  warned.add(line);
  try {
    console.warn(`Kestrova: ${line}`);
  } catch { /* no console, no warning */ }
}

/** A stored list: anything else reads as empty; rows that fail `row` are dropped. */
export function listOf<T>(key: string, raw: unknown, row: Check): T[] {
  if (raw === undefined) return [];
  if (!Array.isArray(raw)) {
    warnRepair(key, 'is not a list; read as empty');
    return [];
  }
  const good = raw.filter(row);
  if (good.length < raw.length) warnRepair(key, 'held malformed rows; they were left out');
  return good as T[];
}

/** A stored map: anything else reads as empty; entries that fail `value` are dropped. */
export function mapOf<T>(key: string, raw: unknown, value: Check): Record<string, T> {
  if (raw === undefined) return {};
  if (!isRecord(raw)) {
    warnRepair(key, 'is not a map; read as empty');
    return {};
  }
  const all = Object.entries(raw);
  const good = all.filter(([, v]) => value(v));
  if (good.length < all.length) warnRepair(key, 'held malformed entries; they were left out');
  // fromEntries defines own properties, so a "__proto__" entry cannot reach the prototype.
  return Object.fromEntries(good) as Record<string, T>;
}

/** The stored record's fields, or {} after a warning when it is not a record. */
export function recordOf(key: string, raw: unknown): Record<string, unknown> {
  if (raw === undefined || isRecord(raw)) return raw ?? {};
  warnRepair(key, 'is not a record; read as the defaults');
  return {};
}

/** One field of a stored record: its stored value when it passes, else the default. */
export function fieldOf<T>(key: string, rec: Record<string, unknown>, name: string, check: Check, dflt: T): T {
  const v = rec[name];
  if (v === undefined || v === null) return dflt;
  if (check(v)) return v as T;
  warnRepair(key, `field "${name}" has the wrong shape; read as its default`);
  return dflt;
}

/** The check of every field of a stored row: a field added to the row's type without one does not compile. */
export type RowSchema<T> = { readonly [K in keyof T]-?: Check };

/** How one field of a stored record with defaults is read back: its default, and its stored value made good. */
export interface Field<V> {
  readonly dflt: V;
  /** The stored value is kept when it passes. */
  readonly check: Check;
  /** Where a passing value is not yet the field's value, such as a list whose rows are checked too. */
  readonly read?: (key: string, rec: Record<string, unknown>, name: string) => V;
}

/** A field for every key of a record with defaults: a field added to the record without one does not compile. */
export type Schema<T> = { readonly [K in keyof T]-?: Field<T[K]> };

/** A field whose stored value is kept when it passes `check`. */
export function field<V>(check: Check, dflt: V): Field<V> {
  return { dflt, check };
}

/** The record's fields, in the table's order. */
export function fieldsOf<T>(schema: Schema<T> | RowSchema<T>): ReadonlyArray<keyof T> {
  return Object.keys(schema) as Array<keyof T>;
}

export function defaultsOf<T>(schema: Schema<T>): T {
  const out: Partial<T> = {};
  for (const k of fieldsOf(schema)) out[k] = schema[k].dflt;
  return out as T;
}

/** Every field of a stored record as its table reads it; a stored value that is not a record reads as the defaults. */
export function readFields<T>(key: string, schema: Schema<T>, raw: unknown): T {
  const rec = recordOf(key, raw);
  const out: Partial<T> = {};
  for (const k of fieldsOf(schema)) {
    const f = schema[k];
    out[k] = f.read ? f.read(key, rec, String(k)) : fieldOf(key, rec, String(k), f.check, f.dflt);
  }
  return out as T;
}
