// Chart view entry: the bridge as a framed client, then the page itself.
import { installChromeShim } from './chrome-shim';
import { runChartView } from './chartview';

installChromeShim('client');
await runChartView();
