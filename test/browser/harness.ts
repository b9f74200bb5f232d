// Serves the bundled pages from 127.0.0.1 under the application's content-security policy and
// drives them in headless Chromium, with a recording stand-in for the host's call interface.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { chromium, type Browser, type BrowserContext, type Frame, type Page } from 'playwright-core';
import { policy as HOST_POLICY } from '../../config/host.json';

const ROOT = resolve(__dirname, '../..');
const FIXTURES = join(__dirname, 'fixtures');
const ORIGINS = JSON.parse(readFileSync(join(ROOT, 'config/origins.test.json'), 'utf8')) as Record<string, string>;
export const YAHOO_BASE = ORIGINS.YAHOO_BASE!;
const BRANDING = JSON.stringify(JSON.parse(readFileSync(join(ROOT, 'config/branding.json'), 'utf8')));

// The fixture pages at the root run the bridges alone; the real pages under /app/ run whole, with
// the scripted scanner worker.
const SCRIPTS = {
  'chartview.js': 'test/browser/fixtures/bridge-client.ts',
  'options.js': 'test/browser/fixtures/bridge-client.ts',
  'panel.js': 'test/browser/fixtures/bridge-host.ts',
  'worker.js': 'test/browser/fixtures/test-worker.ts',
  'app/chartview.js': 'src/desktop-chart.ts',
  'app/options.js': 'src/desktop-options.ts',
  'app/panel.js': 'src/desktop-main.ts',
  'app/worker.js': 'test/browser/fixtures/scripted-worker.ts',
} as const;

/** The policy the host serves the pages with, its origins the test program's, allowing these scripts. */
export function policy(hashes: string[]): string {
  const configured = HOST_POLICY.replace(/\{(\w+)\}/g, (_, key: string) => {
    if (!ORIGINS[key]) throw new Error(`the policy names ${key}, which config/origins.test.json lacks`);
    return ORIGINS[key];
  });
  return `${configured}; script-src 'self' ${hashes.join(' ')}`;
}

export interface App {
  origin: string;
  browser: Browser;
  close(): Promise<void>;
}

function wav(): Buffer {
  const samples = 2205;
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + samples * 2, 4); b.write('WAVE', 8);
  b.write('fmt ', 12); b.writeUInt32LE(16, 16); b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22);
  b.writeUInt32LE(22050, 24); b.writeUInt32LE(44100, 28); b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34);
  b.write('data', 36); b.writeUInt32LE(samples * 2, 40);
  return b;
}

export async function startApp(): Promise<App> {
  const dir = mkdtempSync(join(tmpdir(), 'kestrova-assets-'));
  await build({
    entryPoints: Object.fromEntries(Object.entries(SCRIPTS).map(([out, src]) => [out.replace(/\.js$/, ''), join(ROOT, src)])),
    outdir: dir,
    bundle: true,
    format: 'esm',
    target: 'chrome102',
    logLevel: 'warning',
    define: { __KESTROVA_ORIGINS__: JSON.stringify(ORIGINS), __KESTROVA_BRANDING__: BRANDING },
  });
  const files = new Map<string, { type: string; body: Buffer }>();
  const hashes: string[] = [];
  for (const name of Object.keys(SCRIPTS)) {
    const body = readFileSync(join(dir, name));
    files.set('/' + name, { type: 'text/javascript', body });
    hashes.push(`'sha256-${createHash('sha256').update(body).digest('base64')}'`);
  }
  rmSync(dir, { recursive: true, force: true });
  for (const page of ['panel', 'chart', 'options', 'blank']) {
    files.set(`/${page}.html`, { type: 'text/html', body: readFileSync(join(FIXTURES, 'pages', `${page}.html`)) });
    if (page !== 'blank') {
      files.set(`/app/${page}.html`, { type: 'text/html', body: readFileSync(join(ROOT, 'pages', `${page}.html`)) });
    }
  }
  files.set('/app/panel.css', { type: 'text/css', body: readFileSync(join(ROOT, 'pages', 'panel.css')) });
  for (const s of ['ding', 'kerching', 'chime']) {
    files.set(`/sounds/${s}.wav`, { type: 'audio/wav', body: wav() });
    files.set(`/app/sounds/${s}.wav`, { type: 'audio/wav', body: wav() });
  }
  const csp = policy(hashes);

  const server: Server = createServer((req, res) => {
    const path = (req.url ?? '/').split('?')[0]!;
    const f = files.get(path);
    if (!f) {
      res.writeHead(404).end();
      return;
    }
    const headers: Record<string, string> = { 'content-type': f.type, 'cache-control': 'no-store' };
    if (f.type === 'text/html') headers['content-security-policy'] = csp;
    res.writeHead(200, headers).end(f.body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  const origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;

  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
  });
  return {
    origin,
    browser,
    async close() {
      await browser.close();
      server.closeAllConnections();
      await new Promise((r) => server.close(r));
    },
  };
}

/** How the host stand-in answers a command: a value, a failure, or held until released. */
export interface HostReply {
  value?: unknown;
  error?: string;
  /** The kind of failure the host names beside its error, as the HTTP client does. */
  kind?: string;
  hold?: boolean;
}

export interface HostCall {
  cmd: string;
  args?: Record<string, unknown>;
}

const DEFAULT_REPLIES: Record<string, HostReply> = {
  'notification.permission': { value: 'granted' },
  'notification.request': { value: 'granted' },
  'http.fetch': { value: { status: 200, headers: {}, body: '{}' } },
  'dialog.save': { value: '/home/trader/chart.png' },
};

/** Waits until the `nth` button that `selector` finds has shown `text`, now or since it was drawn. */
export async function captionShown(target: Page | Frame, selector: string, text: string, nth = 0): Promise<void> {
  await target.waitForFunction(([sel, t, i]) => {
    const b = document.querySelectorAll(sel as string)[i as number] as (Element & { __captions?: string[] }) | undefined;
    return !!b && (b.textContent === t || !!b.__captions?.includes(t as string));
  }, [selector, text, nth] as const);
}

/** A fresh profile whose main frame gets the recording host stand-in before any page script. */
export async function newContext(app: App, replies: Record<string, HostReply> = {}): Promise<BrowserContext> {
  const ctx = await app.browser.newContext();
  await ctx.addInitScript((cfg: Record<string, HostReply>) => {
    const w = window as any;
    w.__played = [];
    HTMLMediaElement.prototype.play = function play(this: HTMLMediaElement) {
      (window.top as any).__played.push(this.src);
      return Promise.resolve();
    };
    // Every caption a button takes, on the button (`__captions`): a passing "✓ saved" is back to
    // its usual caption after two seconds, which a loaded machine can spend before a test looks.
    new MutationObserver((records) => {
      for (const r of records) {
        const el = r.target instanceof Element ? r.target : r.target.parentElement;
        const btn = el?.closest('button') as (HTMLButtonElement & { __captions?: string[] }) | null | undefined;
        if (!btn) continue;
        const seen = (btn.__captions ??= []);
        if (seen.at(-1) !== btn.textContent) seen.push(btn.textContent ?? '');
      }
    }).observe(document, { subtree: true, childList: true, characterData: true });
    w.__workers = 0;
    w.__workerObjs = [];
    const NativeWorker = window.Worker;
    w.Worker = class extends NativeWorker {
      constructor(url: string | URL, opts?: WorkerOptions) {
        super(url, opts);
        w.__workers += 1;
        w.__workerObjs.push(this);
      }
    };
    if (window !== window.top) return;
    const calls: HostCall[] = [];
    const held: Array<{ cmd: string; resolve(v: unknown): void; reject(e: Error): void }> = [];
    w.__hostCalls = calls;
    w.__hostReplies = cfg;
    w.__releaseHost = (cmd: string, value: unknown, error?: string) => {
      const i = held.findIndex((h) => h.cmd === cmd);
      if (i < 0) return false;
      const [h] = held.splice(i, 1);
      if (error) h!.reject(new Error(error)); else h!.resolve(value);
      return true;
    };
    w.__KESTROVA_HOST__ = {
      invoke(cmd: string, args?: Record<string, unknown>) {
        calls.push({ cmd, args: args === undefined ? undefined : JSON.parse(JSON.stringify(args)) });
        const r: HostReply = w.__hostReplies[cmd] ?? {};
        if (r.hold) return new Promise((resolve, reject) => held.push({ cmd, resolve, reject }));
        if (r.error) return Promise.reject(Object.assign(new Error(r.error), r.kind ? { kind: r.kind } : {}));
        return Promise.resolve(r.value ?? null);
      },
    };
  }, { ...DEFAULT_REPLIES, ...replies });
  return ctx;
}

export async function openPage(ctx: BrowserContext, app: App, path: string): Promise<Page> {
  const page = await ctx.newPage();
  await page.goto(app.origin + path);
  await page.waitForFunction(() => !!(window as any).chrome?.tabs);
  return page;
}

type Scope = Page | Frame;

/** chrome.runtime.sendMessage from a page or frame; resolves with what the callback got. */
export function send(scope: Scope, msg: unknown): Promise<unknown> {
  return scope.evaluate((m) => new Promise((r) => (window as any).chrome.runtime.sendMessage(m, r)), msg);
}

export function hostCalls(page: Page, cmd?: string): Promise<HostCall[]> {
  return page.evaluate((c) => ((window as any).__hostCalls as HostCall[]).filter((x) => !c || x.cmd === c), cmd);
}

export function errLog(page: Page): Promise<Array<{ t: string; role: string; where: string; msg: string; stack: string }>> {
  return page.evaluate(() => JSON.parse(localStorage.getItem('__kestro_err_log') ?? '[]'));
}

export async function overlayFrame(page: Page, url: string): Promise<Frame> {
  const handle = await page.waitForSelector(`.fibOverlay[data-url="${url}"] iframe`);
  const frame = (await handle.contentFrame())!;
  await frame.waitForFunction(() => !!(window as any).chrome?.tabs);
  return frame;
}
