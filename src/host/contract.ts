// What the pages and the host's C++ agree on, kept in config/host.json, which the host's build
// reads too.
import { calls, httpFailures, journalBatch, keptPrefix } from '../../config/host.json';

/** The commands of the host's call interface. */
export const HOST_CALL = calls;
/** The kinds of failure of an HTTP request that the feeds tell apart. */
export const HTTP_FAILURE = httpFailures;
/** The kept storage area's key prefix: the host's journal keeps only items that have it. */
export const KEPT_PREFIX = keptPrefix;
/** The host takes at most this many changes in one journal write. */
export const JOURNAL_BATCH = journalBatch;
