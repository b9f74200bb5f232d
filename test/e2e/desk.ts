// The trader's desk: the test program over the local market services, with its scanner clock
// under the test's hand, and the few looks at the panel that the journeys share.
import { execFileSync } from 'node:child_process';
import { closeSync, openSync, unlinkSync, writeSync } from 'node:fs';
import { inflateSync } from 'node:zlib';
import { currentBarOpen } from '../../src/data/timeframes';
import { launch, waitFor, type App, type Page } from './harness';
import { H1, M15, type Markets } from './markets';

export interface Desk {
  app: App;
  page: Page;
}

/** How far past a close the scanner's clock is put: well clear of the closes on either side. */
const PHASE_MS = 30_000;

/**
 * A clock shift that puts the scanner just past the next hour's close, ahead of this machine's
 * time, so that the test knows which bars close at each step: the first three 15-minute steps
 * close no hourly bar, the fourth does.
 */
export function shiftPastHour(): number {
  const now = Date.now();
  return currentBarOpen('1h', now) + H1 + PHASE_MS - now;
}

/**
 * Starts the program and hands its scanner worker the markets' clock shift before its first
 * sweep (5 s after the worker starts); also on every restart of the worker.
 */
export async function openDesk(mk: Markets, profile?: string, env?: Record<string, string>, wrap?: string[]): Promise<Desk> {
  const before = mk.asked.length;
  const app = await launch({ ...(profile ? { profile } : {}), ...(env ? { env } : {}), ...(wrap ? { wrap } : {}) });
  const page = await app.page('/panel.html');
  // Listed before its module has run, the page may not have its bridge yet.
  await waitFor('the page bridge', () => page.evaluate<boolean>(`!!globalThis.chrome?.storage?.session`));
  await page.onWorker(() => `globalThis.__kestrovaClockShift = ${mk.shift}`);
  if (mk.asked.length !== before) throw new Error('the first sweep began before its clock was set');
  // The page may be listed before its bridge is installed.
  await waitFor('the page bridge', () => page.evaluate<boolean>(`typeof chrome === 'object' && !!chrome.storage`));
  await page.evaluate(RECORDERS);
  return { app, page };
}

// Finished sweeps (a sweep's last write carries its start time, earlier than its saves' times)
// and the sounds the page plays.
const RECORDERS = `(() => {
  window.__sweeps = 0;
  window.__sweepEnds = [];
  let last = 0;
  chrome.storage.session.onChanged.addListener(() => {
    const s = JSON.parse(localStorage.getItem('ss_scanStatus') || 'null');
    if (!s) return;
    if (s.lastTick < last) {
      window.__sweeps++;
      window.__sweepEnds.push(Date.now());
    }
    last = s.lastTick;
  });
  window.__played = [];
  const play = HTMLMediaElement.prototype.play;
  HTMLMediaElement.prototype.play = function () {
    window.__played.push(this.src);
    return play.call(this);
  };
})()`;

export const sweepsDone = (page: Page) => page.evaluate<number>('window.__sweeps');
export const played = (page: Page) => page.evaluate<string[]>('window.__played');

export async function afterSweep(page: Page, done: number, what = 'the sweep'): Promise<void> {
  await waitFor(what, async () => (await sweepsDone(page)) > done, 60000);
}

/** Sets the scanner's clock `shift` ms ahead of this one and lets its next alarm fall due now. */
export async function wakeAt(page: Page, shift: number): Promise<void> {
  await page.evaluateInWorker(`globalThis.__kestrovaClockShift = ${shift}; chrome.alarms.create('kestro-next', { when: 0 }); 1`);
}

/** Moves the scanner's clock on by `bars` 15-minute bars and lets its pending alarm fall due. */
export async function nextBar(desk: Desk, mk: Markets, bars = 1): Promise<void> {
  const done = await sweepsDone(desk.page);
  mk.shift += bars * M15;
  await wakeAt(desk.page, mk.shift);
  await afterSweep(desk.page, done, 'the sweep of the next bar');
}

export const getState = (page: Page) =>
  page.evaluate<Record<string, any>>(`new Promise((r) => chrome.runtime.sendMessage({ type: 'getState' }, r))`);

export interface CardView {
  cls: string;
  head: string[];
  plan: Record<string, string>;
  confirm: string;
  when: string;
}

/** The setup cards as the trader reads them, in page order. */
export const cards = (page: Page) => page.evaluate<CardView[]>(`Array.from(document.querySelectorAll('#setups .card'), (c) => {
  const plan = {};
  const k = c.querySelectorAll('.grid .k');
  const v = c.querySelectorAll('.grid .v');
  k.forEach((e, i) => { plan[e.textContent] = v[i].textContent; });
  return {
    cls: c.className,
    head: Array.from(c.querySelectorAll('.cardHead > *'), (e) => e.textContent),
    plan,
    confirm: c.querySelector('.cardFoot > span').textContent,
    when: c.querySelector('.cardWhen').textContent,
  };
})`);

export const alertRows = (page: Page) => page.evaluate<string[]>(
  `Array.from(document.querySelectorAll('#history .histRow'), (r) => r.querySelector('.histLabel').textContent + ' ' + r.querySelector('.histBadge').textContent)`);

/** The overlay frame's document, once its page has loaded. */
export function frameDoc(page: Page, file: string, ready: string, timeoutMs = 20000): Promise<boolean> {
  return waitFor(`the ${file} overlay`, () => page.evaluate<boolean>(`(() => {
    const f = document.querySelector('.fibOverlay iframe[src$="${file}"]');
    const d = f && f.contentDocument;
    return !!(d && d.readyState === 'complete' && (${ready}));
  })()`), timeoutMs);
}

/** An expression naming the document of the overlay frame that holds `file`. */
export const inFrame = (file: string) => `document.querySelector('.fibOverlay iframe[src$="${file}"]').contentDocument`;

export const openSettings = async (page: Page): Promise<void> => {
  await page.evaluate(`document.getElementById('headerSettings').click(), 1`);
  await frameDoc(page, 'options.html', `d.getElementById('riskPct').value !== ''`);
};

/** Saves the settings page (open over the panel) and waits for its confirmation. */
export async function saveSettings(page: Page): Promise<void> {
  const doc = inFrame('options.html');
  await page.evaluate(`${doc}.getElementById('save').click(), 1`);
  await waitFor('the saved settings', () => page.evaluate<boolean>(`${doc}.getElementById('saveMsg').textContent === 'Saved ✓'`));
}

/** Opens the settings, runs `edit` with the page's document as `d`, saves and closes them. */
export async function editSettings(page: Page, edit: string): Promise<void> {
  await openSettings(page);
  await page.evaluate(`(() => { const d = ${inFrame('options.html')}; ${edit}; })()`);
  await saveSettings(page);
  await closeOverlay(page);
}

/**
 * Fills the disk of `file` from outside, as another program would, and keeps it full: the web
 * view deletes files of its own now and then, and the room they leave is taken at once.
 */
export function keepFull(file: string): { free(): void } {
  const fd = openSync(file, 'w');
  const block = Buffer.alloc(64 << 10);
  const top = () => {
    try {
      for (;;) writeSync(fd, block);
    } catch (e) {
      if ((e as NodeJS.ErrnoException).code !== 'ENOSPC') throw e;
    }
  };
  top();
  const timer = setInterval(top, 20);
  return {
    free() {
      clearInterval(timer);
      closeSync(fd);
      unlinkSync(file);
    },
  };
}

/** A short mono 16-bit WAV, some 12 KB of silence unless `tone`: a sound of the trader's own. */
export function wav(samples = 6000, tone = false): Buffer {
  const b = Buffer.alloc(44 + samples * 2);
  b.write('RIFF', 0, 'latin1');
  b.writeUInt32LE(36 + samples * 2, 4);
  b.write('WAVEfmt ', 8, 'latin1');
  b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20);
  b.writeUInt16LE(1, 22);
  b.writeUInt32LE(8000, 24);
  b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32);
  b.writeUInt16LE(16, 34);
  b.write('data', 36, 'latin1');
  b.writeUInt32LE(samples * 2, 40);
  if (tone) for (let i = 0; i < samples; i++) b.writeInt16LE(Math.round(8000 * Math.sin(i / 4)), 44 + i * 2);
  return b;
}

/**
 * Saves the settings with a sound file of the trader's own (and `edit` run with the page's
 * document as `d`): the settings are then a record of some 16 KB, more than a full disk has room for.
 */
export async function settingsWithSound(page: Page, edit = ''): Promise<void> {
  await openSettings(page);
  await page.evaluate(`(() => {
    const d = ${inFrame('options.html')};
    d.getElementById('soundMode').value = 'custom';
    d.getElementById('soundMode').dispatchEvent(new Event('change'));
    ${edit};
    const files = new DataTransfer();
    files.items.add(new File([Uint8Array.from(atob('${wav().toString('base64')}'), (c) => c.charCodeAt(0))], 'bell.wav', { type: 'audio/wav' }));
    const input = d.getElementById('soundFile');
    input.files = files.files;
    input.dispatchEvent(new Event('change'));
  })()`);
  await waitFor('the sound loaded', () => page.evaluate<boolean>(`${inFrame('options.html')}.getElementById('soundInfo').textContent.startsWith('Loaded')`));
  await saveSettings(page);
  await closeOverlay(page);
}

export const closeOverlay = (page: Page) => page.evaluate(`document.querySelector('.fibOverlay').kestroClose(), 1`);

/** What the program put on the system clipboard under a type ("TARGETS" lists the types). */
export function clipboard(type: string): Buffer {
  try {
    return execFileSync('xclip', ['-selection', 'clipboard', '-t', type, '-o'], { timeout: 5000, stdio: ['ignore', 'pipe', 'ignore'] });
  } catch {
    return Buffer.alloc(0);
  }
}

/** A PNG's size and its inflated rows (each led by its filter byte), checked to fill the picture. */
export function readPng(bytes: Buffer): { width: number; height: number; channels: number; raw: Buffer } {
  if (bytes.subarray(0, 8).toString('hex') !== '89504e470d0a1a0a') throw new Error('not a PNG');
  let at = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat: Buffer[] = [];
  while (at < bytes.length) {
    const len = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const data = bytes.subarray(at + 8, at + 8 + len);
    if (type === 'IHDR') {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      if (data[8] !== 8) throw new Error(`bit depth ${data[8]}`);
      if (data[12] !== 0) throw new Error('interlaced');
      channels = ({ 0: 1, 2: 3, 4: 2, 6: 4 } as Record<number, number>)[data[9]!] ?? 0;
    } else if (type === 'IDAT') idat.push(data);
    else if (type === 'IEND') break;
    at += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(idat));
  if (!channels || raw.length !== height * (1 + width * channels)) throw new Error('pixel data does not fill the picture');
  return { width, height, channels, raw };
}

/** Width and height of a PNG whose every row of pixels inflates to its full length. */
export function decodePng(bytes: Buffer): { width: number; height: number } {
  const { width, height } = readPng(bytes);
  return { width, height };
}
