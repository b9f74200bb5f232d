// The program as started from a terminal: what it prints, and when it refuses to start.
import { existsSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { afterSweep, openDesk, shiftPastHour, type Desk } from './desk';
import { freshProfile, removeProfile, runOnce, startNotifyServer, teardown, type NotifyServer } from './harness';
import { Markets } from './markets';

const TRY_HELP = "Try 'kestrova --help' for more information.\n";

describe('a healthy start', () => {
  let mk: Markets;
  let notifyd: NotifyServer;
  let desk: Desk;

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    mk = await Markets.start();
    mk.shift = shiftPastHour();
    desk = await openDesk(mk);
  });

  afterAll(async () => {
    await teardown({ page: desk?.page, app: desk?.app, notifyd });
    await mk?.close();
  });

  it('prints nothing on its error output through its first sweep and its close', async () => {
    await afterSweep(desk.page, 0, 'the first sweep');
    await desk.page.close();
    await desk.app.control('close');
    expect(await desk.app.exited).toBe(0);
    // The debugging port the test opened announces itself; a user's start has none.
    const port = desk.app.port;
    const err = desk.app
      .stderr()
      .replace(new RegExp(`^\\n?DevTools listening on ws://127\\.0\\.0\\.1:${port}/devtools/browser/[0-9a-f-]+\\n`, 'm'), '')
      .replace(new RegExp(`^Remote debugging server started successfully\\. Try pointing a Chromium-based browser to http://127\\.0\\.0\\.1:${port}\\n`, 'm'), '');
    expect(err).toBe('');
  });
});

describe('the command line', () => {
  let profile: string;
  beforeAll(() => {
    profile = freshProfile();
  });
  afterAll(() => removeProfile(profile));

  it('answers --version and refuses a wrong option or argument, with no display needed', async () => {
    for (const [args, code, stdout, stderr] of [
      [['--version'], 0, 'Kestrova 0.1.0\n', ''],
      [['-v'], 0, 'Kestrova 0.1.0\n', ''],
      [['--foo'], 2, '', `kestrova: unknown option '--foo'\n${TRY_HELP}`],
      [['-platform', 'xcb'], 2, '', `kestrova: unknown option '-platform'\n${TRY_HELP}`],
      [['x'], 2, '', `kestrova: unexpected argument 'x'\n${TRY_HELP}`],
      [['--', '--help'], 2, '', `kestrova: unexpected argument '--help'\n${TRY_HELP}`],
    ] as const) {
      // Without a display a start that went on would end with 101 for want of one.
      const r = await runOnce(profile, [...args], 10000, { DISPLAY: undefined, WAYLAND_DISPLAY: undefined });
      expect([r.code, r.stdout, r.stderr], args.join(' ')).toEqual([code, stdout, stderr]);
    }
    expect(readdirSync(join(profile, 'data'))).toEqual([]);
  });

  it.skipIf(process.getuid?.() !== 0)('started as root with the sandbox on, says why in its own words and ends with 101 before the web engine starts', async () => {
    const r = await runOnce(profile, [], 30000, { QTWEBENGINE_DISABLE_SANDBOX: undefined });
    expect([r.code, r.stdout, r.stderr]).toEqual([101, '',
      "error while running Kestrova: started as root, where the web view's sandbox cannot run. Start Kestrova as a normal " +
      'user; or, knowing that its pages then run unconfined, set QTWEBENGINE_DISABLE_SANDBOX=1 for it.\n']);
    expect(existsSync(join(profile, 'data/Kestrova/webview'))).toBe(false);
  });
});
