// Chart view entry: the bridge as a framed client, then the page itself.
import { installChromeShim } from './chrome-shim';

installChromeShim('client');

/** Where the chart view page module runs once it exists. */
async function runChartPage(): Promise<void> {}

await runChartPage();
