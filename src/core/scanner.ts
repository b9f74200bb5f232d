// The sweep driver: which cells are wanted, which are due, six cell loops over them, periodic
// saves, the board's pruning and the final write. One sweep runs at a time in each venue's lane.
import { MARKET_BY_ID, isWeekendUTC, tfAllowed, weekAnchorFor, type Venue } from '../data/registry';
import { TF_RANK, currentBarOpen, type TF } from '../data/timeframes';
import { cellDueAt } from '../data/release';
import type { FeedRequest } from '../data/series';
import { candleRequest } from '../data/venues';
import type { AlertCallbacks } from './alerts';
import { clockNow } from './clock';
import { evaluateCell } from './cell';
import { markDirty, sendAlerts, takeAlerts, type CellSpec, type DueCell, type Part, type SweepState } from './record';
import type { LiveSetup, ScanConfig, ScanStatus } from './records';
import { RequestShare } from './share';
import { HTF_MAP, type Readings } from './steps';
import { askable, serviceHeld } from './waiting';
import {
  cellKey, getConfig, getHistory, getLastBars, getLiveSetups, getPatternAlerts, getPendingFib, getSeen, getSettings,
  liveKeyOf, saveLocal, saveSession, type LocalSave, type SessionSave,
} from './store';

export const CELL_LOOPS = 6;
/** Loops that work Yahoo's cells while other cells remain: its two slots and one waiting. */
export const YAHOO_LOOPS = 3;
export const FLUSH_MS = 1500;

export function wantedCells(cfg: ScanConfig, now: number, patternFloor: TF = '1m', fibFloor: TF = '15m'): CellSpec[] {
  const fib = new Set(cfg.fibOn ? cfg.markets : []);
  const bo = new Set(cfg.breakoutOn ? cfg.breakoutMarkets : []);
  const eng = new Set(cfg.engulfOn ? cfg.engulfMarkets : []);
  const lvl = new Set(cfg.watchedFibs.map((w) => w.marketId));
  const ids = new Set([...fib, ...bo, ...eng, ...lvl]);
  const weekend = isWeekendUTC(now);
  const out: CellSpec[] = [];
  for (const id of ids) {
    const mk = MARKET_BY_ID[id];
    if (!mk || (mk.usHours && weekend)) continue;
    for (const tf of cfg.tfs) {
      if (!tfAllowed(mk, tf)) continue;
      const rank = TF_RANK[tf];
      const spec: CellSpec = {
        mk, tf, key: cellKey(mk.id, tf),
        wantFib: fib.has(id) && rank >= TF_RANK[fibFloor],
        wantBo: bo.has(id) && rank >= TF_RANK['4h'],
        wantEng: eng.has(id) && rank >= TF_RANK[patternFloor],
        wantLevel: lvl.has(id),
      };
      if (spec.wantFib || spec.wantBo || spec.wantEng || spec.wantLevel) out.push(spec);
    }
  }
  return out;
}

/** The cells to scan, shortest timeframe first, wanted order kept within a timeframe. */
export function dueCells(wanted: CellSpec[], lastBars: Record<string, number>, now: number, force: boolean): DueCell[] {
  const due: DueCell[] = [];
  for (const c of wanted) {
    const barOpen = currentBarOpen(c.tf, now, weekAnchorFor(c.mk));
    // Even a forced sweep waits out the data delay: a bar judged before its data is in would be
    // marked seen and never judged again.
    if (now < cellDueAt(c.mk, c.tf, barOpen) || (!force && lastBars[c.key] === barOpen)) continue;
    due.push({ ...c, barOpen });
  }
  // Array sort is stable.
  return due.sort((a, b) => TF_RANK[a.tf] - TF_RANK[b.tf]);
}

const onYahoo = (c: DueCell): boolean => c.mk.venue === 'yahoo';

/** A request that some cells of the sweep may make; its answer is held until none of them will. */
interface Claim {
  req: FeedRequest;
  /** Claiming cells not yet evaluated. */
  cells: number;
  /** The request will not be made again: its reading is already at hand. */
  known: () => boolean;
  released?: boolean;
}

/**
 * Every request the sweep's cells may make, by cell: their own candles, the daily bias of each
 * market not yet read today and the higher timeframe's trend not yet read, so that no payload is
 * asked for twice in a sweep whichever of them asks first.
 */
function claimsOf(due: DueCell[], st: SweepState, readings: Readings): Map<DueCell, Claim[]> {
  const out = new Map<DueCell, Claim[]>();
  const groups = new Map<string, Claim>();
  const never = () => false;
  const join = (cell: DueCell, key: string | null, make: () => Omit<Claim, 'cells'>) => {
    let c = key === null ? undefined : groups.get(key);
    if (!c) {
      try {
        c = { ...make(), cells: 0 };
      } catch {
        return; // the fetch fails the same way and says so
      }
      st.share.expect(c.req);
      if (key !== null) groups.set(key, c);
    }
    c.cells++;
    out.set(cell, [...(out.get(cell) ?? []), c]);
  };
  const s = st.settings;
  const { access } = readings;
  for (const cell of due) {
    const { mk, tf } = cell;
    join(cell, null, () => ({ req: candleRequest(access, mk, tf, st.now), known: never }));
    if (cell.wantFib && s.fibDirection === 'bias' && !readings.biasKnown(mk)) {
      join(cell, `bias|${mk.id}`, () => ({ req: candleRequest(access, mk, '1d', st.now), known: () => readings.biasKnown(mk) }));
    }
    const htf = HTF_MAP[tf];
    if (cell.wantBo && s.boTrendFilter && htf && !readings.trendKnown(mk, htf)) {
      join(cell, `trend|${mk.id}|${htf}`, () => ({ req: candleRequest(access, mk, htf, st.now), known: () => readings.trendKnown(mk, htf) }));
    }
  }
  return out;
}

/** The status with the services being waited for, when there are any. */
function withWaits(st: SweepState, status: ScanStatus): ScanStatus {
  const waits = st.gates.waits(clockNow());
  return waits.length ? { ...status, waits } : status;
}

const sortedBoard = (st: SweepState) => [...st.live.values()].sort((a, b) => b.score - a.score);

/**
 * The seen keys travel in the local request, after the ledger and pending rows, so a key is never
 * stored without its row. The board, status and patterns do not wait on it: a full local area
 * must not hide what the trader was just notified of. The last scanned bars go only once both
 * have landed, so a cell whose findings were lost stays due.
 */
async function save(local: LocalSave, session: SessionSave): Promise<void> {
  const { lastBars, ...shown } = session;
  // As they stand now: cells scanned while this save is in flight belong to a later one.
  const bars = lastBars && { ...lastBars };
  const [l, s] = await Promise.allSettled([saveLocal(local), saveSession(shown)]);
  if (l.status === 'rejected') throw l.reason;
  if (s.status === 'rejected') throw s.reason;
  await saveSession({ lastBars: bars });
}

/** How long a save is waited for: until the status line says saving is held up. */
export const SAVE_WAIT_MS = 10_000;

/**
 * Waits for a save until it ends, or until the oldest save still unanswered has waited
 * SAVE_WAIT_MS; a save held longer goes on by itself, and page storage already holds its data.
 * Fails only when the save failed within the wait.
 */
async function waitForSave(saving: Promise<void>, unanswered: Set<{ at: number }>): Promise<void> {
  const me = { at: Date.now() };
  unanswered.add(me);
  saving.then(() => unanswered.delete(me), () => unanswered.delete(me));
  let oldest = me.at;
  for (const u of unanswered) oldest = Math.min(oldest, u.at);
  let timer: ReturnType<typeof setTimeout> | undefined;
  const held = new Promise<void>((resolve) => {
    timer = setTimeout(resolve, Math.max(0, oldest + SAVE_WAIT_MS - Date.now()));
  });
  try {
    await Promise.race([saving, held]);
  } finally {
    clearTimeout(timer);
  }
}

/**
 * Save the given parts with the status and the scanned bars; the alerts recorded so far go once it
 * has ended or is held up. `lost` hears of a failure, however late.
 */
async function saveParts(
  st: SweepState, parts: ReadonlySet<Part>, lastTick: number, lost?: { failed(): void; ended(): void },
): Promise<void> {
  const has = (p: Part) => parts.has(p);
  // What was alerted so far is in this save; the trader hears of it once the save has ended,
  // so a worker lost before then alerts it again rather than leaving it alerted but unsaved.
  const alerts = takeAlerts(st);
  try {
    const saving = save({
      history: has('history') ? st.history : undefined,
      pending: has('pending') ? st.pending : undefined,
      seen: has('seen') ? st.seen : undefined,
    }, {
      status: withWaits(st, { lastTick, lastErrors: st.errors.slice(0, 5), cellsScanned: st.cells }),
      lastBars: st.lastBars,
      live: has('live') ? sortedBoard(st) : undefined,
      patterns: has('patterns') ? st.patterns : undefined,
    });
    saving.then(() => lost?.ended(), () => {
      lost?.failed();
      lost?.ended();
    });
    await waitForSave(saving, st.memory.unanswered);
  } finally {
    // A failed or held save still lets them go: they are not alerted again in this run.
    sendAlerts(alerts);
  }
}

async function flush(st: SweepState): Promise<void> {
  st.lastFlush = clockNow();
  const own: ReadonlySet<Part> = new Set(st.unsaved);
  st.unsaved.clear();
  // A save still in flight may yet fail, so this one also writes what that one is writing.
  const parts = new Set(own);
  for (const other of st.saving) for (const p of other) parts.add(p);
  st.saving.add(own);
  await saveParts(st, parts, st.lastFlush, {
    // Loops still running save again; they must carry what this save lost.
    failed: () => { for (const p of own) markDirty(st, p); },
    ended: () => { st.saving.delete(own); },
  });
}

/** What the sweeps of the lanes running at one time share: the stored records, loaded once. */
interface Group {
  lanes: number;
  /** Lanes not yet at their last write. */
  active: number;
  /** Start of the group's first sweep. */
  start?: number;
  loaded: Promise<Records>;
  records?: Records;
}

type Records = Pick<SweepState, 'lastBars' | 'history' | 'patterns' | 'pending' | 'live' | 'seen' | 'seenSet' |
  'errors' | 'unsaved' | 'saving' | 'alerts'> & { flushed: { at: number }; counted: { cells: number } };

let group: Group | null = null;

async function loadRecords(): Promise<Records> {
  const [lastBars, history, patterns, pending, seen, board] = await Promise.all([
    getLastBars(), getHistory(), getPatternAlerts(), getPendingFib(), getSeen(), getLiveSetups(),
  ]);
  const live = new Map<string, LiveSetup>();
  for (const c of board) live.set(liveKeyOf(c), c);
  return {
    lastBars, history, patterns, pending, live, seen, seenSet: new Set(seen), errors: [], unsaved: new Set(),
    saving: new Set(), alerts: [], flushed: { at: 0 }, counted: { cells: 0 },
  };
}

/** Join the records of the lanes running now, or load them for a new group. */
function joinGroup(): Group {
  if (!group) {
    const g: Group = { lanes: 0, active: 0, loaded: loadRecords() };
    g.loaded.then((r) => { g.records = r; }, () => { if (group === g) group = null; });
    group = g;
  }
  group.lanes++;
  group.active++;
  return group;
}

function leaveGroup(g: Group): void {
  if (--g.lanes === 0 && group === g) group = null;
}

/**
 * One sweep over the due cells of one venue's lane, or of every venue when none is named. Lanes
 * that run at once share the records in memory, so none of them saves over another's findings.
 * `readings` are the run's, kept from one sweep to the next.
 */
export async function doScan(force: boolean, cb: AlertCallbacks, readings: Readings, lane?: Venue): Promise<void> {
  const g = joinGroup();
  const at = { final: false };
  try {
    await sweep(force, cb, readings, g, lane, at);
  } finally {
    if (!at.final) g.active--;
    leaveGroup(g);
  }
}

async function sweep(
  force: boolean, cb: AlertCallbacks, readings: Readings, g: Group, lane: Venue | undefined, at: { final: boolean },
): Promise<void> {
  const [config, settings, rec] = await Promise.all([getConfig(), getSettings(), g.loaded]);
  const now = clockNow();
  g.start ??= now;
  // The status counts and lists what all the lanes running together met.
  const { flushed, counted, ...shared } = rec;
  const st: SweepState = {
    ...shared, now, config, settings, cells: 0, next: 0, lastFlush: flushed.at, share: new RequestShare(clockNow),
    badges: readings.badges, gates: readings.access.gates, memory: readings.memory,
  };

  const wanted = wantedCells(config, now, settings.patternMinTf, settings.fibMinTf);
  const due = askable(
    readings, dueCells(lane ? wanted.filter((c) => c.mk.venue === lane) : wanted, st.lastBars, now, force),
    now, force, st.errors,
  );
  const claims = claimsOf(due, st, readings);
  const yahoo = due.filter(onYahoo);
  const rest = due.filter((c) => !onYahoo(c));
  let yi = 0;
  let ri = 0;
  let onYahooNow = 0;

  const loop = async () => {
    for (;;) {
      // Yahoo's cells queue on their own, a bounded number of loops at a time, so that its two
      // request slots never wait behind the other venues' cells and never hold every loop.
      const toYahoo = yi < yahoo.length && (onYahooNow < YAHOO_LOOPS || ri >= rest.length);
      const cell = toYahoo ? yahoo[yi++] : rest[ri++];
      if (!cell) return;
      if (serviceHeld(readings, cell, clockNow())) continue; // refused since the sweep began: its cells wait
      st.next++;
      st.cells = ++counted.cells;
      if (toYahoo) onYahooNow++;
      try {
        await evaluateCell(cell, st, cb, readings);
      } finally {
        if (toYahoo) onYahooNow--;
        for (const c of claims.get(cell) ?? []) {
          c.cells--;
          if (!c.released && (c.cells === 0 || c.known())) {
            c.released = true;
            st.share.release(c.req);
          }
        }
      }
      // A key first seen in this cell is saved at once: a worker lost before the next timed save
      // would otherwise alert it again after its restart.
      // The lanes running at once save on one timer.
      if (st.unsaved.has('seen') || clockNow() - flushed.at > FLUSH_MS) {
        flushed.at = clockNow();
        st.cells = counted.cells;
        await flush(st);
      }
    }
  };
  const ends = await Promise.allSettled(Array.from({ length: CELL_LOOPS }, loop));
  st.share.close();
  Object.assign(st.memory.scanned, st.lastBars);
  const failed = ends.find((e): e is PromiseRejectedResult => e.status === 'rejected');
  if (failed) {
    sendAlerts(takeAlerts(st));
    throw failed.reason;
  }

  const fibCells = new Set<string>();
  const boCells = new Set<string>();
  const lvlCells = new Set<string>();
  for (const c of wanted) {
    if (c.wantFib) fibCells.add(c.key);
    if (c.wantBo) boCells.add(c.key);
    if (c.wantLevel) lvlCells.add(c.key);
  }
  const swings = new Set(config.watchedFibs.map((w) => w.id));
  for (const [k, c] of st.live) {
    const ck = cellKey(c.marketId, c.tf);
    const keep = c.strategy === 'breakout' ? boCells.has(ck)
      : c.strategy === 'level' ? lvlCells.has(ck) && swings.has(c.watchId ?? '')
      : fibCells.has(ck);
    if (!keep) st.live.delete(k);
  }

  // The last save writes the board whatever changed, pruned or not.
  markDirty(st, 'live');
  st.cells = counted.cells;
  // The status shows a start time only once every lane of the group has ended: until then the
  // sweep goes on elsewhere.
  at.final = true;
  await saveParts(st, st.unsaved, --g.active === 0 ? g.start! : clockNow());
}

/**
 * A sweep lane per venue, one sweep at a time in each: a venue whose answers are slow holds up
 * only its own cells, and every other venue's next bar is judged on time.
 */
interface Lane {
  run: Promise<void>;
  /** The forced sweep asked for while this one runs, started when it ends. */
  forced?: { done: Promise<void>; start: () => void };
}

const lanes = new Map<Venue, Lane>();

function startLane(venue: Venue, force: boolean, cb: AlertCallbacks, readings: Readings): Promise<void> {
  const run = doScan(force, cb, readings, venue).finally(() => {
    const ended = lanes.get(venue);
    lanes.delete(venue);
    ended?.forced?.start();
  });
  lanes.set(venue, { run });
  return run;
}

/** Start the lane's sweep, or join the running one; a forced request joins the forced sweep after it. */
function runLane(venue: Venue, force: boolean, cb: AlertCallbacks, readings: Readings): Promise<void> {
  const lane = lanes.get(venue);
  if (!lane) return startLane(venue, force, cb, readings);
  if (!force) return lane.run;
  if (!lane.forced) {
    let start!: () => void;
    const done = new Promise<void>((resolve, reject) => {
      start = () => { startLane(venue, true, cb, readings).then(resolve, reject); };
    });
    lane.forced = { done, start };
  }
  return lane.forced.done;
}

/**
 * Start or join the sweep of every lane with a cell due (forced: with a cell wanted); one
 * completion per lane. With nothing due anywhere and no lane running, one lane still sweeps, so
 * the board is pruned and the status written.
 */
export async function startLanes(force: boolean, cb: AlertCallbacks, readings: Readings): Promise<Promise<void>[]> {
  const [config, settings, stored] = await Promise.all([getConfig(), getSettings(), getLastBars()]);
  const now = clockNow();
  const wanted = wantedCells(config, now, settings.patternMinTf, settings.fibMinTf);
  // A running group's bars are ahead of the stored ones.
  const lastBars = group?.records?.lastBars ?? stored;
  const venues = new Set((force ? wanted : dueCells(wanted, lastBars, now, false)).map((c) => c.mk.venue));
  if (!venues.size && !lanes.size) venues.add(wanted[0]?.mk.venue ?? 'binance');
  return [...venues].map((v) => runLane(v, force, cb, readings));
}

/** Start or join the lanes' sweeps; completes when all of them have ended. */
export async function runScan(force: boolean, cb: AlertCallbacks, readings: Readings): Promise<void> {
  await Promise.all(await startLanes(force, cb, readings));
}

export function scanRunning(): boolean {
  return lanes.size > 0;
}

/** A sweep runs in the venue's lane: its cells are seen to when it ends. */
export function laneBusy(venue: Venue): boolean {
  return lanes.has(venue);
}
