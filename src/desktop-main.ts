// Main page entry: the bridge as host, then the scanner worker, then the page itself.
import { installChromeShim, startScannerWorker } from './chrome-shim';

installChromeShim('host');
startScannerWorker();

/** Where the panel page module runs once it exists. */
async function runPanelPage(): Promise<void> {}

await runPanelPage();
