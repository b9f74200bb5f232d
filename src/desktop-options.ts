// Settings page entry: the bridge as a framed client, then the page itself.
import { installChromeShim } from './chrome-shim';

installChromeShim('client');

/** Where the settings page module runs once it exists. */
async function runOptionsPage(): Promise<void> {}

await runOptionsPage();
