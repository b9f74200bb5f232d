// Scanner worker entry: the bridge first, so the service finds `chrome` and the caching fetch;
// the feeds' rules for that fetch are handed to it here, and its collection to the service.
import { collectGarbage, installWorkerShim } from './worker-shim';
import { ServiceAccess } from './data/access';
import { cacheLifeFor } from './data/cachelife';
import { needsHostFetch } from './data/yahoo';
import { clockNow } from './core/clock';
import { Readings } from './core/steps';
import { startBackground } from './background';

// How this run reaches the services: the build's origins, and waits on the service's clock.
const access = new ServiceAccess({ clock: clockNow });
installWorkerShim({ now: clockNow, cacheLife: cacheLifeFor, viaHost: (url) => needsHostFetch(url, access.endpoints) });
await startBackground({ afterSweep: collectGarbage, readings: new Readings(access) });
