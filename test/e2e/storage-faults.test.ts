// A data folder that takes no writes, in the real program: a full disk (a small file system of
// its own) and a read-only folder. The status line and the start-up say so, scanning and alerts
// go on, and the word goes once writes succeed again. Each program runs in a mount namespace of
// its own, so these need root.
import { execFileSync, spawn } from 'node:child_process';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { currentBarOpen } from '../../src/data/timeframes';
import type { Candle } from '../../src/engine/types';
import { legAndHammer } from '../unit/core/sweep-kit';
import { afterSweep, getState, keepFull, nextBar, openDesk, settingsWithSound, shiftPastHour, type Desk } from './desk';
import { PROGRAM, freePort, freshProfile, launch, programEnv, removeProfile, startNotifyServer, teardown, waitFor, type NotifyServer } from './harness';
import { M15, Markets, designed } from './markets';

const SIGNAL = 'Kestrova — BUY BTC · 15m · Fib 50% · score 76';
const asRoot = process.getuid?.() === 0;

/** Runs the program with `dir` replaced, in its own mount namespace, by what `mount` makes of it. */
const mounted = (dir: string, mount: string) =>
  ['unshare', '-m', '--propagation', 'private', 'sh', '-c', `d=$1; shift; ${mount} && exec "$@"`, 'sh', dir];
const TMPFS = 'mount -t tmpfs -o size=24m,mode=0700 tmpfs "$d"';
const READ_ONLY = 'mount --bind "$d" "$d" && mount -o remount,bind,ro "$d"';
/** An ext4 image of its own beside the folder, made at the first start: a disk that `fsfreeze` can hold. */
const LOOP = '{ [ -e "$d.img" ] || { truncate -s 64M "$d.img" && mkfs.ext4 -q -F "$d.img"; }; } && mount -o loop "$d.img" "$d"';

describe.skipIf(!asRoot)('a data folder that takes no writes', () => {
  let mk: Markets;
  let notifyd: NotifyServer;
  let desk: Desk | undefined;
  const profiles: string[] = [];

  const status = (d: Desk) => d.page.evaluate<{ text: string; dot: string; title: string | null }>(`({
    text: document.getElementById('statusText').textContent,
    dot: document.getElementById('statusDot').className,
    title: document.getElementById('statusText').getAttribute('title'),
  })`);
  const statusLike = (d: Desk, re: RegExp, timeoutMs = 20000) =>
    waitFor(`a status line like ${re}`, async () => {
      const s = await status(d);
      return re.test(s.text) ? s : undefined;
    }, timeoutMs);

  /** BTC's hammer closed a moment ago; the next bar trades through its trigger. */
  function market(): number {
    mk.shift = shiftPastHour();
    const S = currentBarOpen('15m', mk.now()) - M15;
    const trigger: Candle = { time: S + M15, open: 105.6, high: 105.9, low: 105.3, close: 105.85, volume: 5 };
    mk.series.set('BTCUSDT|15m', designed([...legAndHammer(S), trigger], M15));
    return S;
  }

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    mk = await Markets.start();
  });

  afterAll(async () => {
    await teardown({ page: desk?.page, app: desk?.app, notifyd });
    for (const p of profiles) removeProfile(p);
    await mk?.close();
  });

  it('a disk that fills up: the status line names it while scanning and alerts go on, and lets go once there is room', async () => {
    market();
    const profile = freshProfile();
    profiles.push(profile);
    const before = notifyd.records().length;
    desk = await openDesk(mk, profile, undefined, mounted(join(profile, 'data'), TMPFS));
    await afterSweep(desk.page, 0, 'the first sweep');
    await statusLike(desk, /^scanned 8 cell\(s\)/);

    // Filled from outside, as another program would: through the program's own view of the folder.
    const full = keepFull(`/proc/${desk.app.proc.pid}/root${join(profile, 'data', 'fill')}`);
    // A small write may still fit in the room the journal's last page has; settings with a
    // sound of their own do not, and what the sweep saves is then owed behind them.
    await settingsWithSound(desk.page);

    await nextBar(desk, mk);
    const s = await statusLike(desk, /^cannot save data/);
    expect(s.text).toMatch(/^cannot save data: the disk is full · scanned 4 cell\(s\) \d+s ago$/);
    expect(s.dot).toBe('dot err');
    expect(s.title).toContain('Kestrova cannot save its data: the disk is full');
    // The entry was alerted all the same, and is on the board.
    const bodies = notifyd.records().slice(before).filter((r) => r.summary === SIGNAL).map((r) => String(r.body).split('\n')[1]);
    expect(bodies).toEqual(['hammer off the 50.0% · entry on break of 105.80', '▲ entry triggered · hammer off the 50.0% · entry on break of 105.80']);
    expect((await getState(desk.page)).live.map((c: any) => c.confirm.slice(0, 17))).toEqual(['▲ entry triggered']);
    expect(desk.app.stderr()).toMatch(/kestrova: cannot save its data: the disk is full \(/);

    full.free();
    await statusLike(desk, /^scanned 4 cell\(s\)/, 45000);
    expect(desk.app.stderr()).toContain('kestrova: its data is saved again');
    await desk.page.close();
    await desk.app.stop();
    desk = undefined;
  }, 150000);

  it('a read-only folder: the start-up says so, the status line too, the sweep runs; writable again, the word goes', async () => {
    market();
    const profile = freshProfile();
    profiles.push(profile);
    // A first run leaves the profile as a trader's would be.
    desk = await openDesk(mk, profile);
    await afterSweep(desk.page, 0, 'the first sweep');
    await desk.page.close();
    await desk.app.stop();

    const data = join(profile, 'data');
    desk = await openDesk(mk, profile, undefined, mounted(data, READ_ONLY));
    await waitFor('the start-up message', () => /kestrova: cannot save its data: the data folder is read-only \(Read-only file system: .*store\.journal\)/.test(desk!.app.stderr()) || undefined);
    await afterSweep(desk.page, 0, 'the first sweep');
    const s = await statusLike(desk, /^cannot save data: the data folder is read-only · scanned 8 cell\(s\)/);
    expect(s.dot).toBe('dot err');
    expect((await getState(desk.page)).live.map((c: any) => c.marketId)).toEqual(['BTC']);

    execFileSync('nsenter', ['-t', String(desk.app.proc.pid), '-m', 'mount', '-o', 'remount,bind,rw', data]);
    await statusLike(desk, /^scanned 8 cell\(s\)/, 45000);
    expect((await status(desk)).dot).toBe('dot ok');
  }, 150000);

  it('a disk frozen across an alert: the notification within about 12 s and once; after the thaw and a restart, not again', async () => {
    market();
    const profile = freshProfile();
    profiles.push(profile);
    const data = join(profile, 'data');
    const trigger = (from: number) => notifyd.records().slice(from)
      .filter((r) => r.summary === SIGNAL && String(r.body).includes('▲ entry triggered'));
    const before = notifyd.records().length;
    desk = await openDesk(mk, profile, undefined, mounted(data, LOOP));
    await afterSweep(desk.page, 0, 'the first sweep');
    await waitFor('the signal notified', () => notifyd.records().slice(before).some((r) => r.summary === SIGNAL) || undefined);
    const fsfreeze = (how: '-f' | '-u') => execFileSync('nsenter', ['-t', String(desk!.app.proc.pid), '-m', 'fsfreeze', how, data]);
    fsfreeze('-f');
    try {
      const froze = Date.now();
      // The sweep of the next bar finds the entry triggered; its save is held by the disk.
      await nextBar(desk, mk);
      await waitFor('the entry notified', () => trigger(before).length > 0 || undefined, 15000);
      expect(Date.now() - froze).toBeLessThan(14000);
      await statusLike(desk, /^saving held up/);
      // The cell's retries and the next sweeps while the disk is held bring no second one.
      await nextBar(desk, mk);
      await new Promise((r) => setTimeout(r, 10000));
      expect(trigger(before)).toHaveLength(1);
    } finally {
      fsfreeze('-u');
    }
    await statusLike(desk, /^scanned \d+ cell\(s\)/, 45000);
    await desk.page.close();
    await desk.app.stop();

    // What was held is on the disk: a new run scans the same bars and alerts nothing again.
    const after = notifyd.records().length;
    desk = await openDesk(mk, profile, undefined, mounted(data, LOOP));
    await afterSweep(desk.page, 0, 'the first sweep after the restart');
    await new Promise((r) => setTimeout(r, 2000));
    expect(notifyd.records().slice(after).filter((r) => r.summary === SIGNAL)).toEqual([]);
    expect(trigger(before)).toHaveLength(1);
  }, 200000);

  it('a start while a held-up disk draws out the ending of the program before: it waits for the lock and becomes the program', async () => {
    const profile = freshProfile();
    profiles.push(profile);
    const data = join(profile, 'data');
    const first = await launch({ profile, wrap: mounted(data, LOOP) });
    const page = await first.page();
    await waitFor('the page bridge', () => page.evaluate<boolean>(`typeof chrome === 'object' && !!chrome.storage`));
    await page.evaluate(`chrome.storage.local.set({ e2eEnding: 'x'.repeat(100000) }).then(() => 1)`);
    await page.close();
    const pid = String(first.proc.pid);
    const fsfreeze = (how: '-f' | '-u') => execFileSync('nsenter', ['-t', pid, '-m', 'fsfreeze', how, data]);
    let second: ReturnType<typeof spawn> | undefined;
    try {
      fsfreeze('-f');
      // Asked to end, it writes out what the pages stored, and the disk holds it there.
      first.proc.kill('SIGTERM');
      await new Promise((r) => setTimeout(r, 1500));
      expect(first.proc.exitCode, 'the first program ended before the second start').toBeNull();
      // The second start sees the same data folder, in the first one's mount namespace.
      let err = '';
      const env = programEnv(profile, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${await freePort()}` });
      second = spawn('nsenter', ['-t', pid, '-m', '--', PROGRAM], { env, stdio: ['ignore', 'ignore', 'pipe'] });
      second.stderr!.on('data', (d: Buffer) => (err += d.toString()));
      const secondEnded = new Promise<number | null>((r) => second!.on('exit', (c) => r(c)));
      await new Promise((r) => setTimeout(r, 1500));
      expect(second.exitCode, 'the second start handed over to a program that is ending').toBeNull();
      fsfreeze('-u');
      expect(await first.exited).toBe(0);
      // Once the lock is free the second start goes on as the program, and keeps running.
      await waitFor('the second program\'s web engine', () => second!.exitCode !== null || /DevTools listening on ws:/.test(err) || undefined, 30000);
      await new Promise((r) => setTimeout(r, 2000));
      expect(err).not.toMatch(/another Kestrova|cannot be reached/);
      expect(second.exitCode).toBeNull();
      second.kill('SIGTERM');
      expect(await secondEnded).toBe(0);
    } finally {
      try { fsfreeze('-u'); } catch { /* thawed already, or gone */ }
      if (second && second.exitCode === null) second.kill('SIGKILL');
      await first.stop();
    }
  }, 120000);
});

