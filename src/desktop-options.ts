// Settings page entry: the bridge as a framed client, then the page itself.
import { installChromeShim } from './chrome-shim';
import { runOptionsPage } from './options';

installChromeShim('client');
runOptionsPage();
