// The journal of the kept area in the real program, on disks that misbehave: one that fills and
// empties again, one frozen mid-save, journals damaged on disk, little room left, and a profile
// lost outright. Each data folder that misbehaves is a mount in a namespace that outlives the
// program's runs (so a SIGKILL and a restart find the same disk); these need root.
import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import { closeSync, existsSync, mkdirSync, openSync, readdirSync, readFileSync, rmSync, statfsSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { currentBarOpen } from '../../src/data/timeframes';
import type { Candle } from '../../src/engine/types';
import { legAndHammer } from '../unit/core/sweep-kit';
import { afterSweep, editSettings, getState, keepFull, nextBar, openDesk, settingsWithSound, shiftPastHour, wakeAt, type Desk } from './desk';
import { freshProfile, removeProfile, startNotifyServer, waitFor, type NotifyServer, type Page } from './harness';
import { M15, Markets, designed } from './markets';

const asRoot = process.getuid?.() === 0;
const SIGNAL = 'Kestrova — BUY BTC · 15m · Fib 50% · score 76';
const TRIGGERED = '▲ entry triggered · hammer off the 50.0% · entry on break of 105.80';
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** A mount held by a process of its own namespace; the program's runs join that namespace. */
interface Held {
  wrap: string[];
  /** A path of the namespace, as the test reaches it from outside. */
  inside(path: string): string;
  run(args: string[]): void;
  close(): void;
}

async function holdMount(dir: string, mount: string, ...args: string[]): Promise<Held> {
  const proc: ChildProcess = spawn('unshare', ['-m', '--propagation', 'private', 'sh', '-c',
    `d=$1; shift; ${mount} && echo ready && exec sleep 100000`, 'sh', dir, ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  proc.stderr!.on('data', (d: Buffer) => (err += d.toString()));
  await new Promise<void>((res, rej) => {
    proc.stdout!.once('data', () => res());
    proc.once('exit', (code) => rej(new Error(`the mount failed (${code}): ${err}`)));
  });
  const ns = ['nsenter', '-t', String(proc.pid), '-m', '--'];
  return {
    wrap: ns,
    inside: (p) => `/proc/${proc.pid}/root${p}`,
    run: (a) => { execFileSync(ns[0]!, [...ns.slice(1), ...a], { stdio: 'pipe' }); },
    close: () => { proc.kill('SIGKILL'); },
  };
}

const TMPFS = 'mount -t tmpfs -o size=24m,mode=0700 tmpfs "$d"';

/** Fills the disk of `dir` from outside until `leave` bytes are free (0: until it is full). */
function fill(file: string, leave = 0): void {
  const fd = openSync(file, 'w');
  try {
    const block = Buffer.alloc(1 << 20);
    for (;;) {
      const s = statfsSync(join(file, '..'));
      const room = s.bavail * s.bsize - leave;
      if (leave && room <= 0) break;
      writeSync(fd, leave ? block.subarray(0, Math.min(block.length, room)) : block);
    }
  } catch (e) {
    expect((e as NodeJS.ErrnoException).code).toBe('ENOSPC');
  } finally {
    closeSync(fd);
  }
}

const keptItems = (page: Page) => page.evaluate<Record<string, string>>(`chrome.storage.local.get('config').then(() =>
  Object.fromEntries(Object.keys(localStorage).filter((k) => k.startsWith('cs_')).sort().map((k) => [k, localStorage.getItem(k)])))`);

const statusOf = (page: Page) => page.evaluate<{ text: string; title: string | null }>(`({
  text: document.getElementById('statusText').textContent,
  title: document.getElementById('statusText').getAttribute('title'),
})`);

async function statusLike(page: Page, re: RegExp, timeoutMs = 20000): Promise<{ text: string; title: string | null }> {
  let last = '';
  try {
    return await waitFor(`a status line like ${re}`, async () => {
      const s = await statusOf(page);
      last = s.text;
      return re.test(s.text) ? s : undefined;
    }, timeoutMs);
  } catch (e) {
    throw new Error(`${(e as Error).message}; it read "${last}"`);
  }
}

describe.skipIf(!asRoot)('the journal of the kept area', () => {
  let mk: Markets;
  let notifyd: NotifyServer;
  let desk: Desk | undefined;
  let held: Held | undefined;
  let full: { free(): void } | undefined;
  const profiles: string[] = [];
  let S = 0;

  /** BTC's hammer closed a moment ago; the next bar trades through its trigger. */
  function market(): void {
    mk.shift = shiftPastHour();
    S = currentBarOpen('15m', mk.now()) - M15;
    const trigger: Candle = { time: S + M15, open: 105.6, high: 105.9, low: 105.3, close: 105.85, volume: 5 };
    mk.series.set('BTCUSDT|15m', designed([...legAndHammer(S), trigger], M15));
  }

  function profile(): string {
    const p = freshProfile();
    profiles.push(p);
    return p;
  }

  async function kill(d: Desk): Promise<void> {
    d.app.proc.kill('SIGKILL');
    await d.app.exited;
    await d.page.close().catch(() => {});
  }

  async function stop(d: Desk): Promise<void> {
    await d.page.close();
    await d.app.stop();
  }

  const signals = (from: number) => notifyd.records().slice(from).filter((r) => r.summary === SIGNAL).map((r) => String(r.body).split('\n')[1]);

  /**
   * Starts the desk again after a kill: the trigger's ledger row is there, open, and the sweep
   * after the restart alerts nothing again. Answers the state the desk started with.
   */
  async function restartAfterKill(p: string, before: number): Promise<any> {
    desk = await openDesk(mk, p, undefined, held?.wrap);
    const st = await getState(desk.page);
    expect(st.history.map((r: any) => `${r.id} ${r.outcome}`)).toEqual([`fib|BTC|15m||BUY|${S + M15}|trig open`]);
    await afterSweep(desk.page, 0, 'the first sweep after the kill');
    await sleep(1000);
    expect(signals(before)).toEqual(['hammer off the 50.0% · entry on break of 105.80', TRIGGERED]);
    return st;
  }

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    mk = await Markets.start();
  });

  afterEach(async () => {
    full?.free();
    full = undefined;
    if (desk) await kill(desk);
    desk = undefined;
    held?.close();
    held = undefined;
  });

  afterAll(async () => {
    await notifyd?.stop();
    for (const p of profiles) removeProfile(p);
    await mk?.close();
  });

  it('a change made while the disk was full, and a ledger row, outlive a kill after the disk is freed; the word goes only once they are written', async () => {
    market();
    const p = profile();
    held = await holdMount(join(p, 'data'), TMPFS);
    const before = notifyd.records().length;
    desk = await openDesk(mk, p, undefined, held.wrap);
    await afterSweep(desk.page, 0, 'the first sweep');
    // A sound of its own makes the settings a record larger than any room a full disk leaves.
    await settingsWithSound(desk.page, `d.getElementById('acctSize').value = '1001'`);

    full = keepFull(held.inside(join(p, 'data', 'fill')));
    // The settings page says saved, as page storage took it.
    const account = 2002;
    await editSettings(desk.page, `d.getElementById('acctSize').value = '${account}'`);
    await statusLike(desk.page, /^cannot save data: the disk is full · /);
    await nextBar(desk, mk);
    await waitFor('the trigger alert', () => signals(before).length >= 2 || undefined, 60000);
    expect((await statusOf(desk.page)).text).toMatch(/^cannot save data: the disk is full · /);

    full.free();
    full = undefined;
    await statusLike(desk.page, /^scanned \d+ cell\(s\)/, 45000);
    expect(desk.app.stderr()).toContain('kestrova: its data is saved again');
    // The word went only once the journal held them.
    const journal = readFileSync(held.inside(join(p, 'data', 'Kestrova', 'store.journal')), 'latin1');
    expect(journal).toContain(`"accountSize":${account}`);
    expect(journal).toContain(`fib|BTC|15m||BUY|${S + M15}|trig`);
    await editSettings(desk.page, `d.getElementById('riskPct').value = '0.75'`);
    await kill(desk);

    const st = await restartAfterKill(p, before);
    expect(st.settings).toMatchObject({ accountSize: account, riskPct: 0.75 });
  }, 300000);

  it('a profile lost after several runs with writes in each: every kept item comes back', async () => {
    market();
    const p = profile();
    desk = await openDesk(mk, p);
    await afterSweep(desk.page, 0, 'the first sweep');
    await editSettings(desk.page, `d.getElementById('acctSize').value = '1111'`);
    await stop(desk);

    desk = await openDesk(mk, p);
    await afterSweep(desk.page, 0, 'the first sweep of the second run');
    await nextBar(desk, mk);
    await editSettings(desk.page, `d.getElementById('acctSize').value = '2222'`);
    await stop(desk);

    desk = await openDesk(mk, p);
    await afterSweep(desk.page, 0, 'the first sweep of the third run');
    await editSettings(desk.page, `d.getElementById('riskPct').value = '2'`);
    const kept = await keptItems(desk.page);
    expect(Object.keys(kept)).toEqual(expect.arrayContaining(['cs_alertHistory', 'cs_pendingFib', 'cs_seenAlerts', 'cs_settings']));
    await stop(desk);

    rmSync(join(p, 'data', 'Kestrova', 'webview'), { recursive: true, force: true });
    desk = await openDesk(mk, p);
    expect(await keptItems(desk.page)).toEqual(kept);
  }, 240000);

  it('a disk frozen for 30 s across a sweep\'s save: the panel answers, says saving is held up, the alert comes once, nothing is lost', async () => {
    market();
    const p = profile();
    const image = join(p, 'disk.img');
    execFileSync('truncate', ['-s', '64M', image]);
    execFileSync('mkfs.ext4', ['-q', '-F', image], { stdio: 'pipe' });
    held = await holdMount(join(p, 'data'), 'mount -o loop "$1" "$d" && chmod 700 "$d"', image);
    const before = notifyd.records().length;
    desk = await openDesk(mk, p, undefined, held.wrap);
    await afterSweep(desk.page, 0, 'the first sweep');
    await waitFor('the first alert', () => signals(before).length >= 1 || undefined, 30000);

    const data = join(p, 'data');
    held.run(['fsfreeze', '-f', data]);
    let thawed = false;
    try {
      const frozenAt = Date.now();
      const page = desk.page;
      // The sweep of the next bar saves its ledger row and key into the frozen disk.
      const done = await page.evaluate<number>('window.__sweeps');
      mk.shift += M15;
      await wakeAt(page, mk.shift);
      let slowest = 0;
      let sawHeld = '';
      while (Date.now() - frozenAt < 30000) {
        const t = Date.now();
        const s = await statusOf(page);
        slowest = Math.max(slowest, Date.now() - t);
        if (/^saving held up for \d+s · /.test(s.text)) sawHeld = s.text;
        await sleep(200);
      }
      expect(sawHeld).toMatch(/^saving held up for (1\d|2\d)s · /);
      expect(slowest).toBeLessThan(1000);
      held.run(['fsfreeze', '-u', data]);
      thawed = true;
      await statusLike(page, /^scanned \d+ cell\(s\)/, 20000);
      await afterSweep(page, done, 'the sweep of the next bar');
    } finally {
      if (!thawed) held.run(['fsfreeze', '-u', data]);
    }
    await waitFor('the trigger alert', () => signals(before).length >= 2 || undefined, 30000);
    await kill(desk);

    await restartAfterKill(p, before);
  }, 240000);

  it('little room left with writes going through: a warning of its own, never "cannot save"', async () => {
    market();
    const p = profile();
    held = await holdMount(join(p, 'data'), TMPFS);
    desk = await openDesk(mk, p, undefined, held.wrap);
    await afterSweep(desk.page, 0, 'the first sweep');
    fill(held.inside(join(p, 'data', 'fill')), 640 << 10);
    await editSettings(desk.page, `d.getElementById('acctSize').value = '3003'`);
    const s = await statusLike(desk.page, /^little room left on the disk \(\d+ KiB\) · /, 45000);
    expect(s.title).toMatch(/KiB left on the disk of .*\/data\/Kestrova/);
    expect(desk.app.stderr()).toMatch(/kestrova: little room left on the disk: \d+ KiB left/);
    expect(desk.app.stderr()).not.toContain('cannot save');
    expect(readFileSync(held.inside(join(p, 'data', 'Kestrova', 'store.journal')), 'latin1')).toContain('"accountSize":3003');
  }, 150000);

  describe('a journal damaged on disk', () => {
    const HEADER = 'KESTROVA JOURNAL 1\n';
    const u32 = (n: number) => { const b = Buffer.alloc(4); b.writeUInt32LE(n >>> 0); return b; };
    const u64 = (n: bigint) => { const b = Buffer.alloc(8); b.writeBigUInt64LE(n); return b; };
    /** One record of one set change: length, CRC-32 of the body, body (number, changes). */
    function record(seq: bigint, key: string, value: string, opts: { len?: number } = {}): Buffer {
      const k = Buffer.from(key);
      const v = Buffer.from(value);
      const body = Buffer.concat([u64(seq), u32(1), Buffer.from([1]), u32(k.length), k, u32(v.length), v]);
      return Buffer.concat([u32(opts.len ?? body.length), u32(crc32(body)), body]);
    }
    const good = (i: number) => record(BigInt(i), `cs_probe${i}`, JSON.stringify(`value ${i}`));
    const flipMid = (r: Buffer) => { const c = Buffer.from(r); c[Math.floor(c.length / 2)]! ^= 0x20; return c; };

    it.each([
      ['a flipped byte mid-file', Buffer.concat([Buffer.from(HEADER), good(1), flipMid(good(2)), good(3), good(4)]), [1, 3, 4]],
      ['an absurd length', Buffer.concat([Buffer.from(HEADER), good(1), record(2n, 'cs_probe2', '"value 2"', { len: 0xfffffff0 }), good(3), good(4)]), [1, 3, 4]],
      ['a number above 2^53', Buffer.concat([Buffer.from(HEADER), good(1), record(2n ** 53n + 7n, 'cs_probe2', '"value 2"'), good(3), good(4)]), [1, 3, 4]],
      ['a foreign header', Buffer.concat([Buffer.from('SOMEONE ELSE 7\n'), good(1), good(2)]), [1, 2]],
    ])('%s: the damaged copy is kept, the whole records after it come back, and the trader is told', async (_what, bytes, back) => {
      market();
      const p = profile();
      const dir = join(p, 'data', 'Kestrova');
      mkdirSync(dir, { recursive: true, mode: 0o700 });
      writeFileSync(join(dir, 'store.journal'), bytes, { mode: 0o600 });
      desk = await openDesk(mk, p);
      const kept = await keptItems(desk.page);
      const probes = Object.fromEntries(Object.entries(kept).filter(([k]) => k.startsWith('cs_probe')));
      expect(probes).toEqual(Object.fromEntries(back.map((i) => [`cs_probe${i}`, JSON.stringify(`value ${i}`)])));

      const copies = readdirSync(dir).filter((f) => f.startsWith('store.journal.damaged'));
      expect(copies).toHaveLength(1);
      expect(readFileSync(join(dir, copies[0]!)).equals(bytes)).toBe(true);
      expect(desk.app.stderr()).toMatch(new RegExp(`kestrova: the saved data was damaged: .*${copies[0]!.replace(/\./g, '\\.')}`));
      await afterSweep(desk.page, 0, 'the first sweep');
      const s = await statusLike(desk.page, /^the saved data was damaged · scanned/);
      expect(s.title).toContain(copies[0]);
      const log = await desk.page.evaluate<Array<{ where: string }>>(`JSON.parse(localStorage.getItem('__kestro_err_log') || '[]')`);
      expect(log.filter((e) => e.where === 'journal-damage')).toHaveLength(1);
      expect(existsSync(join(dir, 'store.journal'))).toBe(true);
    }, 120000);
  });
});
