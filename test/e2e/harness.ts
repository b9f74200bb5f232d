// Launches the desktop program's test build under the running X server and session bus, and
// drives its pages over the DevTools protocol.
import { spawn, type ChildProcess } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createServer as createHttpServer, type Server } from 'node:http';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { yahooNotFound } from '../fixtures/payloads';
import { FOREIGN_PORT, PORTS, ephemeralRange } from './markets';

export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = process.env.KESTROVA_HOST_BUILD ?? join(ROOT, 'build/host');
export const PROGRAM = join(BUILD, 'kestrova-test');
export const NOTIFYD = join(BUILD, 'kestrova-notifyd-stub');

interface CdpClient {
  send(method: string, params?: Record<string, unknown>, sessionId?: string): Promise<any>;
  on(event: string, fn: (params: any, sessionId?: string) => void): void;
  close(): Promise<void>;
}
type CdpFactory = (opts: { host: string; port: number; target: string }) => Promise<CdpClient>;
const CDP = createRequire(import.meta.url)('chrome-remote-interface') as CdpFactory;

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

export async function waitFor<T>(what: string, fn: () => Promise<T | undefined> | T | undefined, timeoutMs = 20000): Promise<T> {
  const end = Date.now() + timeoutMs;
  let last: unknown;
  for (;;) {
    try {
      const v = await fn();
      if (v !== undefined && v !== null && (v as unknown) !== false) return v;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? `: ${String(last)}` : ''}`);
    await sleep(150);
  }
}

function canListen(port: number): Promise<number | undefined> {
  return new Promise((res) => {
    const s = createServer();
    s.once('error', () => res(undefined));
    s.listen(port, '127.0.0.1', () => {
      const got = (s.address() as { port: number }).port;
      s.close(() => res(got));
    });
  });
}

/**
 * A port that nothing listens on, for the program's remote debugging. It lies below the ephemeral
 * range when it can, where no outgoing connection takes it while the program starts up.
 */
export async function freePort(): Promise<number> {
  let lo = 49152;
  try {
    lo = ephemeralRange()[0];
  } catch {
    // Not Linux: the IANA dynamic range.
  }
  const fixed = new Set<number>([...Object.values(PORTS), FOREIGN_PORT]);
  for (let i = 0; lo > 11000 && i < 50; i++) {
    const port = 10000 + Math.floor(Math.random() * (lo - 10000));
    if (fixed.has(port)) continue;
    if (await canListen(port)) return port;
  }
  const any = await canListen(0);
  if (any === undefined) throw new Error('no local port to listen on');
  return any;
}

/** A profile: the user's data, cache and runtime folders of one pretend user. */
export function freshProfile(): string {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-e2e-'));
  for (const sub of ['data', 'cache', 'config', 'run', 'bin']) mkdirSync(join(dir, sub), { mode: 0o700 });
  chmodSync(join(dir, 'run'), 0o700);
  // The URL opener's target: records what it was asked to open.
  const opener = join(dir, 'bin', 'xdg-open');
  writeFileSync(opener, `#!/bin/sh\nprintf '%s\\n' "$@" >> "${join(dir, 'opened.txt')}"\n`);
  chmodSync(opener, 0o755);
  return dir;
}

export function removeProfile(dir: string): void {
  rmSync(dir, { recursive: true, force: true });
}

export function openedUrls(profile: string): string[] {
  const f = join(profile, 'opened.txt');
  return existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean) : [];
}

export function programEnv(profile: string, extra: Record<string, string | undefined> = {}): NodeJS.ProcessEnv {
  const env: NodeJS.ProcessEnv = { ...process.env };
  delete env.WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS;
  delete env.QTWEBENGINE_CHROMIUM_FLAGS;
  Object.assign(env, {
    XDG_DATA_HOME: join(profile, 'data'),
    XDG_CACHE_HOME: join(profile, 'cache'),
    XDG_CONFIG_HOME: join(profile, 'config'),
    XDG_RUNTIME_DIR: join(profile, 'run'),
    PATH: `${join(profile, 'bin')}:${process.env.PATH ?? ''}`,
  });
  // Chromium's sandbox cannot run as root (CI); a user's run keeps it.
  if (process.getuid?.() === 0) env.QTWEBENGINE_DISABLE_SANDBOX = '1';
  for (const [k, v] of Object.entries(extra)) {
    if (v === undefined) delete env[k];
    else env[k] = v;
  }
  return env;
}

export interface Page {
  url: string;
  evaluate<T = unknown>(expression: string): Promise<T>;
  /** Evaluates in a dedicated worker of the page (the first one that appears). */
  evaluateInWorker<T = unknown>(expression: string, timeoutMs?: number): Promise<T>;
  /**
   * Runs the expression that `source` gives in every worker of the page: the running ones now,
   * and each one started later (a restart after a crash) as soon as it is attached.
   */
  onWorker(source: () => string): Promise<void>;
  /** A PNG of what the page shows, at the device's pixels. */
  capture(): Promise<Buffer>;
  close(): Promise<void>;
}

export interface App {
  proc: ChildProcess;
  port: number;
  profile: string;
  exited: Promise<number | null>;
  stderr(): string;
  /** A window command of the test build: state, minimize, hide, close. */
  control(cmd: string): Promise<Record<string, any>>;
  page(suffix?: string): Promise<Page>;
  pages(): Promise<Array<{ url: string; type: string }>>;
  stop(): Promise<void>;
}

function unwrap(r: any): any {
  if (r.exceptionDetails) {
    const d = r.exceptionDetails;
    throw new Error(d.exception?.description ?? d.text ?? 'evaluation failed');
  }
  return r.result?.value;
}

async function connectPage(port: number, target: { id: string; url: string }): Promise<Page> {
  const client = await CDP({ host: '127.0.0.1', port, target: target.id });
  const workers: string[] = [];
  const hooks: Array<() => string> = [];
  client.on('Target.attachedToTarget', (p: any) => {
    if (p.targetInfo?.type !== 'worker') return;
    workers.push(p.sessionId);
    for (const hook of hooks) void evalIn(hook(), p.sessionId).catch(() => {});
  });
  // A reload ends the page's workers; the one evaluated in is always a live one.
  client.on('Target.detachedFromTarget', (p: any) => {
    const i = workers.indexOf(p.sessionId);
    if (i >= 0) workers.splice(i, 1);
  });
  await client.send('Target.setAutoAttach', { autoAttach: true, waitForDebuggerOnStart: false, flatten: true });
  const evalIn = async (expression: string, sessionId?: string) =>
    unwrap(await client.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId));
  return {
    url: target.url,
    evaluate: (expression) => evalIn(expression),
    async evaluateInWorker(expression, timeoutMs = 15000) {
      const session = await waitFor('a worker of the page', () => workers[0], timeoutMs);
      return evalIn(expression, session);
    },
    async onWorker(source) {
      hooks.push(source);
      await Promise.all(workers.map((w) => evalIn(source(), w)));
    },
    async capture() {
      const r = await client.send('Page.captureScreenshot', { format: 'png' });
      return Buffer.from(r.data as string, 'base64');
    },
    close: () => client.close(),
  };
}

export interface LaunchOptions {
  profile?: string;
  env?: Record<string, string | undefined>;
  args?: string[];
  program?: string;
  /** A command that runs the program: the program and its arguments are appended (it must exec them). */
  wrap?: string[];
}

interface Started {
  proc: ChildProcess;
  port: number;
  exited: Promise<number | null>;
  err: () => string;
  lines: string[];
  waiters: Array<(line: string) => void>;
}

function start(opts: LaunchOptions, profile: string, port: number): Started {
  const env = programEnv(profile, { QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}`, ...opts.env });
  const [cmd, ...pre] = [...(opts.wrap ?? []), opts.program ?? PROGRAM];
  const proc = spawn(cmd!, [...pre, ...(opts.args ?? [])], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  let err = '';
  proc.stderr!.on('data', (d: Buffer) => (err += d.toString()));
  const exited = new Promise<number | null>((res) => proc.on('exit', (code) => res(code)));
  const lines: string[] = [];
  const waiters: Array<(line: string) => void> = [];
  let buf = '';
  proc.stdout!.on('data', (d: Buffer) => {
    buf += d.toString();
    for (let nl; (nl = buf.indexOf('\n')) >= 0; ) {
      const line = buf.slice(0, nl);
      buf = buf.slice(nl + 1);
      const w = waiters.shift();
      if (w) w(line);
      else lines.push(line);
    }
  });
  return { proc, port, exited, err: () => err, lines, waiters };
}

async function ended(proc: ChildProcess, exited: Promise<number | null>): Promise<void> {
  if (proc.exitCode === null && proc.signalCode === null) {
    proc.kill('SIGTERM');
    const t = setTimeout(() => proc.kill('SIGKILL'), 5000);
    await exited;
    clearTimeout(t);
  }
}

const DEVTOOLS_FAILED = 'Cannot start http server for devtools';

/** Whether the program's remote debugging listens: true, false when its port was taken, or undefined when it ended first or never said. */
async function devtoolsUp(s: Started, timeoutMs = 90000): Promise<boolean | undefined> {
  let done = false;
  void s.exited.then(() => (done = true));
  const end = Date.now() + timeoutMs;
  while (!done && Date.now() < end) {
    const err = s.err();
    if (err.includes('DevTools listening on ws://')) return true;
    if (err.includes(DEVTOOLS_FAILED)) return false;
    await sleep(50);
  }
  return undefined;
}

export async function launch(opts: LaunchOptions = {}): Promise<App> {
  const profile = opts.profile ?? freshProfile();
  // Something may take the port between the check and the program's listen: start it again on another.
  let s = start(opts, profile, await freePort());
  for (let tries = 1; (await devtoolsUp(s)) === false && tries < 5; tries++) {
    await ended(s.proc, s.exited);
    s = start(opts, profile, await freePort());
  }
  const { proc, port, exited, lines, waiters } = s;
  const err = s.err;
  const pages = async () => {
    const r = await fetch(`http://127.0.0.1:${port}/json/list`);
    return (await r.json()) as Array<{ id: string; url: string; type: string }>;
  };
  const app: App = {
    proc,
    port,
    profile,
    exited,
    stderr: err,
    pages,
    control(cmd) {
      return new Promise((res, rej) => {
        const t = setTimeout(() => rej(new Error(`no answer to ${cmd}`)), 10000);
        const take = (line: string) => {
          clearTimeout(t);
          res(JSON.parse(line));
        };
        const ready = lines.shift();
        if (ready) take(ready);
        else waiters.push(take);
        proc.stdin!.write(cmd + '\n');
      });
    },
    async page(suffix = '/panel.html') {
      const target = await waitFor(`a page ending in ${suffix}`, async () => {
        const list = await pages();
        return list.find((p) => p.type === 'page' && p.url.endsWith(suffix));
      });
      return connectPage(port, target);
    },
    stop: () => ended(proc, exited),
  };
  return app;
}

/** Runs the program once more against a profile and answers its exit code (a second start). */
export async function runOnce(
  profile: string,
  args: string[] = [],
  timeoutMs = 30000,
  env: Record<string, string | undefined> = {},
): Promise<{ code: number | null; stderr: string; stdout: string }> {
  const proc = spawn(PROGRAM, args, { env: programEnv(profile, env), stdio: ['ignore', 'pipe', 'pipe'] });
  let err = '';
  let out = '';
  proc.stderr!.on('data', (d: Buffer) => (err += d.toString()));
  proc.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  const t = setTimeout(() => proc.kill('SIGKILL'), timeoutMs);
  const code = await new Promise<number | null>((res) => proc.on('close', (c) => res(c)));
  clearTimeout(t);
  return { code, stderr: err, stdout: out };
}

function childPids(pid: number): number[] {
  const out: number[] = [];
  for (const name of readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      // The command name may hold blanks and parentheses: the fields start after the last ')'.
      const stat = readFileSync(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(name));
    } catch {
      /* gone meanwhile */
    }
  }
  return out;
}

/** The web view's renderer processes: forked by the host's zygote children (their command lines still say zygote). */
export function rendererPids(hostPid: number): number[] {
  const zygotes = childPids(hostPid).filter((p) => {
    try {
      return readFileSync(`/proc/${p}/cmdline`, 'utf8').includes('--type=zygote');
    } catch {
      return false;
    }
  });
  return zygotes.flatMap(childPids);
}

export interface NotifyServer {
  records(): Array<Record<string, any>>;
  stop(): Promise<void>;
}

/** The stand-in desktop notification server on the session bus the tests run in. */
export async function startNotifyServer(): Promise<NotifyServer> {
  if (!process.env.DBUS_SESSION_BUS_ADDRESS) throw new Error('no session bus: run the tests inside dbus-run-session');
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-notify-'));
  const file = join(dir, 'notifications.jsonl');
  const proc = spawn(NOTIFYD, [file], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  proc.stdout!.on('data', (d: Buffer) => (out += d.toString()));
  const exited = new Promise<void>((res) => proc.on('exit', () => res()));
  await waitFor('the notification server', () => out.includes('ready') || (proc.exitCode !== null ? Promise.reject(new Error('notification server exited')) : undefined), 10000);
  return {
    records: () =>
      existsSync(file)
        ? readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l) as Record<string, any>)
        : [],
    async stop() {
      proc.kill('SIGTERM');
      await exited;
      rmSync(dir, { recursive: true, force: true });
    },
  };
}

/** What a market-data stand-in answers one request with; `delayMs` holds the answer back. */
export type JsonAnswer = (url: URL) => { status: number; body: unknown; delayMs?: number };

/** A market-data stand-in on one of the test build's fixed ports, open to every origin. */
export function serveJson(servers: Server[], port: number, answer: JsonAnswer): Promise<void> {
  return new Promise<void>((resolve, reject) => {
    const s = createHttpServer((req, res) => {
      const { status, body, delayMs = 0 } = answer(new URL(req.url ?? '/', `http://127.0.0.1:${port}`));
      const send = () => {
        if (!res.destroyed) res.writeHead(status, { 'content-type': 'application/json', 'access-control-allow-origin': '*' }).end(JSON.stringify(body));
      };
      if (delayMs) setTimeout(send, delayMs);
      else send();
    });
    servers.push(s);
    s.once('error', reject);
    s.listen(port, '127.0.0.1', resolve);
  });
}

/** The futures, Kraken, Hyperliquid and Yahoo stand-ins of a test that looks only at Binance: each has nothing. */
export async function serveQuietFeeds(servers: Server[]): Promise<void> {
  await serveJson(servers, PORTS.fapi, () => ({ status: 404, body: {} }));
  await serveJson(servers, PORTS.kraken, () => ({ status: 200, body: { error: [], result: { PAIR: [], last: 0 } } }));
  await serveJson(servers, PORTS.hyperliquid, () => ({ status: 200, body: [] }));
  await serveJson(servers, PORTS.yahoo, () => ({ status: 404, body: yahooNotFound }));
}

/** Ends what a test file started: its page, the program (and its profile), the notification server, its local servers. */
export async function teardown(parts: { page?: Page; app?: App; notifyd?: NotifyServer; servers?: Array<Server | undefined> }): Promise<void> {
  await parts.page?.close().catch(() => {});
  await parts.app?.stop();
  if (parts.app) removeProfile(parts.app.profile);
  await parts.notifyd?.stop();
  await Promise.all((parts.servers ?? []).map((s) => new Promise((r) => (s ? s.close(r) : r(undefined)))));
}

/** The page-side host client, bundled for evaluation in a page that may not carry it. */
export async function hostClientSource(): Promise<string> {
  const { build } = await import('esbuild');
  const r = await build({
    stdin: {
      contents: `import { getHostHandle } from './src/host/channel'; globalThis.__testHost = getHostHandle();`,
      resolveDir: ROOT,
      loader: 'ts',
    },
    bundle: true,
    write: false,
    format: 'iife',
    target: 'chrome102',
  });
  return r.outputFiles[0]!.text;
}
