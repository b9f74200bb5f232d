// The extension runtime that the worker bridge installs as `globalThis.chrome`; tests install a
// stand-in of the same shape. The service needs the worker's alarms, so they are not optional here.
import type { ExtensionRuntime } from '../runtime/types';

export type ServiceRuntime = ExtensionRuntime & { alarms: NonNullable<ExtensionRuntime['alarms']> };

export function rt(): ServiceRuntime {
  const c = (globalThis as { chrome?: ServiceRuntime }).chrome;
  if (!c) throw new Error('extension runtime not installed');
  return c;
}
