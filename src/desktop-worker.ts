// Scanner worker entry: the bridge first, so the service finds `chrome` and the caching fetch.
import { installWorkerShim } from './worker-shim';
import { clockNow } from './core/clock';
import { startBackground } from './background';

installWorkerShim({ now: clockNow });
await startBackground();
