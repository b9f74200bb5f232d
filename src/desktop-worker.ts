// Scanner worker entry: the bridge first, so the service finds `chrome` and the caching fetch;
// the feeds' rules for that fetch are handed to it here, and its collection to the service.
import { collectGarbage, installWorkerShim } from './worker-shim';
import { cacheLifeFor } from './data/cachelife';
import { needsHostFetch } from './data/yahoo';
import { clockNow } from './core/clock';
import { Readings } from './core/steps';
import { startBackground } from './background';

installWorkerShim({ now: clockNow, cacheLife: cacheLifeFor, viaHost: needsHostFetch });
await startBackground({ afterSweep: collectGarbage, readings: new Readings() });
