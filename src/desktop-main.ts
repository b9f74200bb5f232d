// Main page entry: the bridge as host, then the scanner worker, then the panel.
import { installChromeShim, startScannerWorker } from './chrome-shim';
import { runPanel } from './panel';

installChromeShim('host');
startScannerWorker();
runPanel();
