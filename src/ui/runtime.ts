// What the page bridge gives every page under `chrome`, as the panel, the chart view and the
// settings page use it. The bridge installs it before a page's script runs.
import type { ExtensionRuntime } from '../runtime/types';

/** The worker's alarms are not the pages'; the tabs are theirs alone. */
export type PageRuntime = Omit<ExtensionRuntime, 'alarms'> & { tabs: NonNullable<ExtensionRuntime['tabs']> };

export function pageRuntime(): PageRuntime {
  return (globalThis as unknown as { chrome: PageRuntime }).chrome;
}
