// Two programs on one data folder would write over each other's journal. Whatever runtime
// folder a second start was given (a desktop session, a login shell, none), it hands over to
// the program that holds the folder, or ends with 101 when that one cannot be reached; either
// way it writes nothing.
import { existsSync, mkdirSync, readFileSync, unlinkSync } from 'node:fs';
import { join } from 'node:path';
import { crc32 } from 'node:zlib';
import { describe, expect, it } from 'vitest';
import { freshProfile, launch, removeProfile, runOnce, waitFor, type App, type Page } from './harness';

const SOCKET = 'app.kestrova.desktop.sock';
const HEADER = 'KESTROVA JOURNAL 1\n';

/** How many records the journal holds; throws unless every one is whole up to the file's end. */
function wholeRecords(file: string): number {
  const b = readFileSync(file);
  if (b.subarray(0, HEADER.length).toString('latin1') !== HEADER) throw new Error('no journal header');
  let n = 0;
  for (let at = HEADER.length; at < b.length; n++) {
    if (b.length - at < 8) throw new Error(`a torn record header at ${at}`);
    const len = b.readUInt32LE(at);
    const body = b.subarray(at + 8, at + 8 + len);
    if (body.length !== len || crc32(body) !== b.readUInt32LE(at + 4)) throw new Error(`a torn or damaged record at ${at}`);
    at += 8 + len;
  }
  return n;
}

const keep = async (page: Page, value: string) => {
  await waitFor('the page bridge', () => page.evaluate<boolean>(`typeof chrome === 'object' && !!chrome.storage`));
  await page.evaluate(`chrome.storage.local.set({ e2eLock: ${JSON.stringify(value)} }).then(() => 1)`);
};
const kept = (page: Page) =>
  page.evaluate<unknown>(`typeof chrome === 'object' && chrome.storage ? chrome.storage.local.get('e2eLock').then((v) => v.e2eLock) : undefined`);

describe('one data folder, two programs', () => {
  const runtime = (profile: string, run: string | undefined) => {
    if (run) mkdirSync(join(profile, run), { recursive: true, mode: 0o700 });
    return { XDG_RUNTIME_DIR: run && join(profile, run) };
  };

  // The first program's runtime folder, and those of the later starts on its data folder.
  it.each([
    ['in its runtime folder', 'run', ['run2', undefined]],
    ["in the data folder's own (no runtime folder)", undefined, ['run2']],
  ] as const)('a program listening %s takes the hand-over of starts with other runtime folders; unreached, a start ends with 101', async (_, firstRun, laterRuns) => {
    const profile = freshProfile();
    const data = join(profile, 'data', 'Kestrova');
    const journal = join(data, 'store.journal');
    let first: App | undefined;
    let page: Page | undefined;
    try {
      first = await launch({ profile, env: runtime(profile, firstRun) });
      page = await first.page();
      await keep(page, 'first');
      await waitFor('the write in the journal', () => wholeRecords(journal) > 0);

      for (const run of laterRuns) {
        await first.control('minimize');
        await waitFor('the window minimized', async () => (await first!.control('state')).minimized);
        const before = readFileSync(journal);
        const second = await runOnce(profile, [], 30000, runtime(profile, run));
        expect(second.code, second.stderr).toBe(0);
        await waitFor('the first window back in front', async () => {
          const st = await first!.control('state');
          return st.visible && !st.minimized && st.active;
        });
        expect(readFileSync(journal).equals(before), `a start with runtime folder ${run} wrote the journal`).toBe(true);
        // The start stopped at the data folder: it took no lock of its own anywhere.
        if (firstRun) expect(existsSync(join(data, 'instance'))).toBe(false);
        if (run) expect(existsSync(join(profile, run, SOCKET))).toBe(false);
      }

      // The first one's socket gone: nothing takes the hand-over, and nothing is written.
      unlinkSync(firstRun ? join(profile, firstRun, SOCKET) : join(data, 'instance', SOCKET));
      const before = readFileSync(journal);
      const t0 = Date.now();
      const blocked = await runOnce(profile, [], 30000, runtime(profile, 'run3'));
      expect(blocked.code).toBe(101);
      expect(blocked.stderr).toContain(`kestrova: another Kestrova is running on the data folder ${data} and cannot be reached; close it first\n`);
      expect(blocked.stderr).not.toMatch(/cannot save|journal/);
      expect(Date.now() - t0).toBeLessThan(10000); // ended, not waited out
      expect(readFileSync(journal).equals(before)).toBe(true);

      // The first one goes on writing its journal alone, record after whole record.
      const records = wholeRecords(journal);
      await keep(page, 'first again');
      await waitFor('the next write in the journal', () => wholeRecords(journal) > records);
      expect(await kept(page)).toBe('first again');
      expect((await first.control('state')).visible).toBe(true);
    } finally {
      await page?.close().catch(() => {});
      await first?.stop();
      removeProfile(profile);
    }
  });

  it('a data folder path of 120 characters and no runtime folder: a second start raises the first window', async () => {
    const profile = freshProfile();
    const home = join(profile, 'd');
    const env = { XDG_DATA_HOME: home + 'x'.repeat(120 - join(home, 'Kestrova').length), XDG_RUNTIME_DIR: undefined };
    const data = join(env.XDG_DATA_HOME, 'Kestrova');
    expect(data).toHaveLength(120);
    let first: App | undefined;
    let page: Page | undefined;
    try {
      first = await launch({ profile, env });
      page = await first.page();
      await keep(page, 'first');
      expect(first.stderr()).not.toMatch(/hand-over socket|path too long/);
      for (let i = 0; i < 2; i++) {
        await first.control('minimize');
        await waitFor('the window minimized', async () => (await first!.control('state')).minimized);
        const second = await runOnce(profile, [], 30000, env);
        expect(second.code, second.stderr).toBe(0);
        await waitFor('the first window back in front', async () => {
          const st = await first!.control('state');
          return st.visible && !st.minimized && st.active;
        });
      }
      expect(existsSync(join(data, 'instance', SOCKET))).toBe(true);
    } finally {
      await page?.close().catch(() => {});
      await first?.stop();
      removeProfile(profile);
    }
  });

  it('a lock file left by a killed program holds no later start back', async () => {
    const profile = freshProfile();
    const lock = join(profile, 'data', 'Kestrova', 'instance.lock');
    let app: App | undefined;
    let page: Page | undefined;
    try {
      app = await launch({ profile });
      page = await app.page();
      await keep(page, 'before the kill');
      expect(readFileSync(lock, 'utf8')).toBe(`${join(profile, 'run', SOCKET)}\n`);
      app.proc.kill('SIGKILL');
      await app.exited;
      await page.close().catch(() => {});

      app = await launch({ profile, env: runtime(profile, 'run2') });
      page = await app.page();
      expect(await waitFor('the kept value', () => kept(page!))).toBe('before the kill');
      // The new holder names its own socket, and nothing of the old name is left.
      expect(readFileSync(lock, 'utf8')).toBe(`${join(profile, 'run2', SOCKET)}\n`);
      expect(app.stderr()).not.toMatch(/another Kestrova|cannot be locked/);
    } finally {
      await page?.close().catch(() => {});
      await app?.stop();
      removeProfile(profile);
    }
  });
});
