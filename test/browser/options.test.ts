// The settings page in its overlay over the real panel, against the scripted scanner worker: what
// it loads it must save back whole, what it refuses it must not write, and only a confirmed write
// may read as saved.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import type { BrowserContext, Frame, Page } from 'playwright-core';
import { DEFAULT_CONFIG, DEFAULT_SETTINGS, SETTINGS_FIELDS, type Settings, type StateReply } from '../../src/core/records';
import {
  BAD_ACCOUNT, BAD_ACCOUNT_FORMAT, BAD_BO_RR, BAD_FIB_RR, BAD_RISK, BAD_RISK_FORMAT, BAD_RISK_NUMBER,
} from '../../src/options/form';
import { overlayFrame, startApp, type App } from './harness';
import { messages, openAppPage, scannerContext, type Rule } from './scanner-script';

let app: App;
let ctx: BrowserContext | undefined;

beforeAll(async () => { app = await startApp(); });
afterEach(async () => { await ctx?.close(); ctx = undefined; });
afterAll(async () => { await app?.close(); });

const STATE: StateReply = {
  config: DEFAULT_CONFIG, settings: DEFAULT_SETTINGS, live: [],
  status: { lastTick: 0, lastErrors: [], cellsScanned: 0 }, history: [], patterns: [],
};

/** A data URL of 4096 characters: 3 KB of sound. */
const SOUND = 'data:audio/wav;base64,' + 'U'.repeat(4096 - 22);

/** Every field away from its default, so a field the page drops or mixes up shows. */
const STORED: Settings = {
  minScore: 72, fibMinScore: 72, fibAdxMin: 20, fibMinRr: 2.5, fibDirection: 'any', fibMinTf: '5m',
  boMinScore: 80, boMinTouches: 3, boMinRr: 1.8, boTrendFilter: true,
  patternEngulf: false, patternHammer: true, patternDoji: false, patternWithTrend: false, patternNotify: true,
  patternMinTf: '4h', chromeNotifications: false, soundMode: 'custom', customSound: SOUND,
  accountSize: 25000, riskPct: 0.5, dateFormat: 'iso', shareLayout: 'portrait',
};

const RED = 'rgb(218, 54, 51)';
const GREEN = 'rgb(46, 160, 67)';

interface Opened { panel: Page; frame: Frame }

/**
 * Records in `__said` every text the settings page's status line shows, from the page's start: a
 * message is gone after seconds, which a loaded machine can spend before a test looks.
 */
async function recordStatus(c: BrowserContext): Promise<void> {
  await c.addInitScript(() => {
    if (!location.pathname.endsWith('/options.html')) return;
    const said: Array<{ text: string; color: string }> = ((window as any).__said = []);
    let last = '';
    new MutationObserver(() => {
      const m = document.getElementById('saveMsg');
      const t = m?.textContent ?? '';
      if (t !== last && t) said.push({ text: t, color: getComputedStyle(m!).color });
      last = t;
    }).observe(document, { subtree: true, childList: true, characterData: true });
  });
}

const said = (frame: Frame): Promise<string[]> => frame.evaluate(() => (window as any).__said.map((e: { text: string }) => e.text));

/** The panel, then the settings page in its overlay; `plan` queues rules before the page's first message. */
async function openOptions(stored: unknown, plan: Record<string, Rule[]> = {}, waitLoad = true): Promise<Opened> {
  ctx = await scannerContext(app, { replies: { getState: STATE, getSettings: stored } });
  await recordStatus(ctx);
  const panel = await openAppPage(ctx, app, 'panel.html');
  await panel.evaluate((p) => {
    for (const [type, rules] of Object.entries(p)) (window as any).__scanner.plan(type, rules);
    (window as any).chrome.runtime.openOptionsPage();
  }, plan);
  const frame = await overlayFrame(panel, 'options.html');
  await frame.waitForSelector('#save');
  // a load always fills the risk field
  if (waitLoad) await frame.waitForFunction(() => (document.getElementById('riskPct') as HTMLInputElement).value !== '');
  return { panel, frame };
}

const saved = async (panel: Page): Promise<Settings[]> => (await messages(panel, 'setSettings')).map((m) => m.settings);

/** Clicks Save and waits for the status line; returns its text and colour. */
async function clickSave(frame: Frame): Promise<{ text: string; color: string }> {
  // Emptied first, so that the same text again is a new message.
  const before = await frame.evaluate(() => {
    document.getElementById('saveMsg')!.textContent = '';
    return (window as any).__said.length as number;
  });
  await frame.click('#save');
  const shown = await frame.waitForFunction((n) => (window as any).__said[n], before);
  return (await shown.jsonValue()) as { text: string; color: string };
}

async function saveOk(o: Opened): Promise<Settings> {
  expect(await clickSave(o.frame)).toEqual({ text: 'Saved ✓', color: GREEN });
  return (await saved(o.panel)).at(-1)!;
}

function controls(frame: Frame) {
  return frame.evaluate(() => {
    const v = (id: string) => (document.getElementById(id) as HTMLInputElement).value;
    const on = (id: string) => (document.getElementById(id) as HTMLInputElement).checked;
    const t = (id: string) => document.getElementById(id)!.textContent;
    return {
      fibMinScore: [v('fibMinScore'), t('fibMinScoreVal')], fibAdxMin: [v('fibAdxMin'), t('fibAdxMinVal')],
      boMinScore: [v('boMinScore'), t('boMinScoreVal')],
      texts: [v('fibMinRr'), v('boMinRr'), v('acctSize'), v('riskPct')],
      selects: [v('fibTrendSel'), v('fibMinTf'), v('boMinTouches'), v('boTrendSel'), v('patTrendSel'), v('patMinTf'),
        v('soundMode'), v('dateFmt'), v('shareLayoutSel')],
      checks: [on('patEngulf'), on('patHammer'), on('patDoji'), on('patNotify'), on('chromeNotif')],
      soundRowShown: !document.getElementById('customSoundRow')!.hidden,
      soundInfo: t('soundInfo'),
    };
  });
}

async function slide(frame: Frame, id: string, value: number): Promise<void> {
  await frame.evaluate(([i, n]) => {
    const s = document.getElementById(i as string) as HTMLInputElement;
    s.value = String(n);
    s.dispatchEvent(new Event('input', { bubbles: true }));
  }, [id, value] as const);
}

describe('load and save', () => {
  it('shows every stored field, saves it back whole, and saves every edit', async () => {
    const o = await openOptions(STORED);
    const { frame } = o;
    expect(await controls(frame)).toEqual({
      fibMinScore: ['72', '72'], fibAdxMin: ['20', '20'], boMinScore: ['80', '80'],
      texts: ['2.5', '1.8', '25000', '0.5'],
      selects: ['any', '5m', '3', 'with', 'any', '4h', 'custom', 'iso', 'portrait'],
      checks: [false, true, false, true, false],
      soundRowShown: true,
      soundInfo: 'Custom sound loaded (3 KB)',
    });

    const back = await saveOk(o);
    expect(back).toEqual(STORED);
    expect(Object.keys(back)).toEqual(SETTINGS_FIELDS);

    await slide(frame, 'fibMinScore', 45);
    await slide(frame, 'fibAdxMin', 7);
    await slide(frame, 'boMinScore', 90);
    // the shown numbers follow the sliders before any save
    expect((await controls(frame)).fibMinScore).toEqual(['45', '45']);
    await frame.fill('#fibMinRr', '3');
    await frame.fill('#boMinRr', '1,4');
    await frame.fill('#acctSize', '1,950.5');
    await frame.fill('#riskPct', '2');
    for (const [id, value] of [['fibTrendSel', 'bias'], ['fibMinTf', '1m'], ['boMinTouches', '4'], ['boTrendSel', 'any'],
      ['patTrendSel', 'with'], ['patMinTf', '1d'], ['soundMode', 'kerching'], ['dateFmt', 'us'],
      ['shareLayoutSel', 'landscape']]) await frame.selectOption('#' + id, value!);
    for (const id of ['patEngulf', 'patDoji', 'chromeNotif']) await frame.check('#' + id);
    for (const id of ['patHammer', 'patNotify']) await frame.uncheck('#' + id);
    expect((await controls(frame)).soundRowShown).toBe(false);

    expect(await saveOk(o)).toEqual({
      minScore: 45, fibMinScore: 45, fibAdxMin: 7, fibMinRr: 3, fibDirection: 'bias', fibMinTf: '1m',
      boMinScore: 90, boMinTouches: 4, boMinRr: 1.4, patternEngulf: true, patternHammer: false, patternDoji: true,
      patternNotify: false, boTrendFilter: false, patternWithTrend: true, patternMinTf: '1d',
      chromeNotifications: true, soundMode: 'kerching', customSound: '', accountSize: 1950.5, riskPct: 2,
      dateFormat: 'us', shareLayout: 'landscape',
    });
    // another mode saved no sound, but the page still holds the loaded one
    await frame.selectOption('#soundMode', 'custom');
    expect(await saveOk(o)).toMatchObject({ soundMode: 'custom', customSound: SOUND });
  });

  it('reads the number fields by their rules and refuses what they cannot take', async () => {
    const o = await openOptions({ ...STORED, soundMode: 'system', customSound: '' });
    const { frame } = o;
    const field = { fibMinRr: 'fibMinRr', boMinRr: 'boMinRr', acctSize: 'accountSize', riskPct: 'riskPct' } as const;
    const ACCT = BAD_ACCOUNT;
    const RISK = BAD_RISK;
    const cases: Array<[keyof typeof field, string, number | string]> = [
      ['fibMinRr', '2,5', 2.5], ['fibMinRr', '7', 5], ['fibMinRr', '-1', 0], ['fibMinRr', '1.5x', 1.5],
      ['fibMinRr', '', 1.2], ['fibMinRr', 'abc', BAD_FIB_RR], ['boMinRr', 'abc', BAD_BO_RR], ['boMinRr', ' 0,8 ', 0.8],
      ['acctSize', '', 0], ['acctSize', '10,000', 10000], ['acctSize', '1,950.5', 1950.5], ['acctSize', '2500 USD', 2500],
      ['acctSize', '10 000', 10000], ['acctSize', "10'000", 10000], ['acctSize', '1.000.000', 1000000],
      ['acctSize', '-5', ACCT], ['acctSize', 'abc', ACCT], ['acctSize', '10,00', BAD_ACCOUNT_FORMAT],
      ['acctSize', '1950,5', BAD_ACCOUNT_FORMAT], ['acctSize', '10000,', BAD_ACCOUNT_FORMAT],
      ['acctSize', '10.000,5', BAD_ACCOUNT_FORMAT],
      ['riskPct', '', 1], ['riskPct', '100', 100], ['riskPct', '0.25', 0.25],
      ['riskPct', '0', RISK], ['riskPct', '100.5', RISK], ['riskPct', '1,5', BAD_RISK_FORMAT], ['riskPct', 'x', BAD_RISK_NUMBER],
    ];
    // one pass inside the page: a click per case, each with the other fields valid
    const seen = await frame.evaluate(async ([cs, names]) => {
      const scanner = (window.top as any).__scanner;
      const msg = document.getElementById('saveMsg')!;
      const out: Array<[string, string, unknown]> = [];
      for (const [id, text, want] of cs as Array<[string, string, number | string]>) {
        for (const [other, ok] of [['fibMinRr', '1'], ['boMinRr', '1'], ['acctSize', '1000'], ['riskPct', '1']]) {
          (document.getElementById(other!) as HTMLInputElement).value = ok!;
        }
        (document.getElementById(id) as HTMLInputElement).value = text;
        const before = scanner.count('setSettings');
        msg.textContent = '';
        document.getElementById('save')!.click();
        while (!msg.textContent) await new Promise((r) => setTimeout(r, 10));
        const written = scanner.count('setSettings') > before;
        if (typeof want === 'string') {
          out.push([id, text, !written && getComputedStyle(msg).color === 'rgb(218, 54, 51)' ? msg.textContent : 'written']);
        } else {
          out.push([id, text, written ? scanner.log.at(-1).settings[(names as Record<string, string>)[id]!] : msg.textContent]);
        }
      }
      return out;
    }, [cases, field] as const);
    expect(seen).toEqual(cases);
  });

  it('saves what the controls can show when the stored values are out of their reach', async () => {
    const odd = {
      ...STORED, fibMinScore: 30, fibAdxMin: 50, boMinScore: '<img src=x onerror="top.__xss=1">', boMinTouches: 7,
      patternMinTf: '5m', fibMinTf: '1h', dateFormat: 'xx', shareLayout: 'square', soundMode: 'trumpet', customSound: '',
    };
    const o = await openOptions(odd);
    const shown = await controls(o.frame);
    expect(shown.fibMinScore).toEqual(['40', '30']);
    expect(shown.fibAdxMin).toEqual(['35', '50']);
    expect(shown.boMinScore).toEqual(['65', odd.boMinScore]);
    expect(shown.selects).toEqual(['any', '', '', 'with', 'any', '', '', '', '']);
    expect(await o.frame.evaluate(() => document.querySelectorAll('img').length)).toBe(0);
    expect(await saveOk(o)).toMatchObject({
      minScore: 40, fibMinScore: 40, fibAdxMin: 35, boMinScore: 65, boMinTouches: 2, patternMinTf: '1h',
      fibMinTf: '15m', dateFormat: '', shareLayout: '', soundMode: '', customSound: '',
    });
    expect(await o.panel.evaluate(() => (window as any).__xss)).toBeUndefined();
  });
});

describe('wording', () => {
  it('speaks of the desktop program, here and in the panel, under the same stored keys and ids', async () => {
    const o = await openOptions(STORED);
    expect(await o.frame.textContent('label[for="chromeNotif"]')).toBe('Desktop notifications');
    const texts = [await o.frame.innerText('body'), await o.panel.innerText('.foot')];
    expect(texts[0]).toContain("your watchlist and settings live in Kestrova's own storage on this computer only.");
    expect(texts[1]).toContain('Signals are computed from public exchange data on this computer;');
    for (const t of texts) expect(t).not.toMatch(/chrome|browser/i);
    await o.frame.uncheck('#chromeNotif');
    expect((await saveOk(o)).chromeNotifications).toBe(false);
    await o.frame.check('#chromeNotif');
    expect((await saveOk(o)).chromeNotifications).toBe(true);
  });
});

describe('custom sound', () => {
  const WAV = 'audio/wav';
  const file = (name: string, size: number, mimeType = WAV) => ({ name, mimeType, buffer: Buffer.alloc(size, 7) });
  const info = (frame: Frame) => frame.evaluate(() => document.getElementById('soundInfo')!.textContent);
  const played = (panel: Page) => panel.evaluate(() => (window as any).__played as string[]);

  it('takes an audio file up to 1 MiB, refuses the rest, previews and saves what it holds', async () => {
    const o = await openOptions({ ...STORED, soundMode: 'system', customSound: '' });
    const { frame, panel } = o;
    expect((await controls(frame)).soundRowShown).toBe(false);
    await frame.selectOption('#soundMode', 'custom');
    expect((await controls(frame)).soundRowShown).toBe(true);

    expect(await clickSave(frame)).toEqual({ text: 'Custom sound selected but no file uploaded', color: RED });
    await frame.click('#soundPreview');
    expect(await info(frame)).toBe('Upload a custom sound first');

    await frame.setInputFiles('#soundFile', file('big.wav', 1048577));
    expect(await info(frame)).toBe('File is 1024 KB — max 1024 KB');
    expect(await frame.evaluate(() => (document.getElementById('soundFile') as HTMLInputElement).files!.length)).toBe(0);

    await frame.setInputFiles('#soundFile', file('notes.txt', 100, 'text/plain'));
    await frame.waitForFunction(() => document.getElementById('soundInfo')!.textContent!.startsWith('That'));
    expect(await info(frame)).toBe("That doesn't look like an audio file (.wav / .mp3)");
    expect(await clickSave(frame)).toMatchObject({ text: 'Custom sound selected but no file uploaded' });

    const name = '<img src=x onerror="top.__xss=1">.wav';
    await frame.setInputFiles('#soundFile', file(name, 1048576));
    await frame.waitForFunction(() => document.getElementById('soundInfo')!.textContent!.startsWith('Loaded'));
    expect(await info(frame)).toBe(`Loaded: ${name} (1024 KB) — remember to Save`);
    expect(await frame.evaluate(() => document.querySelectorAll('img').length)).toBe(0);

    await frame.click('#soundPreview');
    expect((await played(panel)).at(-1)).toMatch(/^data:audio\/wav;base64,/);
    const s = await saveOk(o);
    expect(s.customSound).toBe('data:audio/wav;base64,' + Buffer.alloc(1048576, 7).toString('base64'));
    expect(await saved(panel)).toHaveLength(1);

    // a refused file leaves the accepted one in place
    await frame.setInputFiles('#soundFile', file('big.wav', 2_000_000));
    expect((await saveOk(o)).customSound).toBe(s.customSound);

    await frame.selectOption('#soundMode', 'ding');
    await frame.click('#soundPreview');
    expect((await played(panel)).at(-1)).toBe(`${app.origin}/app/sounds/ding.wav`);
    const count = (await played(panel)).length;
    for (const mode of ['none', 'system']) {
      await frame.selectOption('#soundMode', mode);
      await frame.click('#soundPreview');
    }
    expect(await played(panel)).toHaveLength(count);
    expect(await panel.evaluate(() => (window as any).__xss)).toBeUndefined();
  }, 90_000);

  it('drops a read that ends after a newer file was chosen', async () => {
    const o = await openOptions({ ...STORED, soundMode: 'custom', customSound: SOUND });
    const { frame } = o;
    // hold the first read back until the second file has been taken
    await frame.evaluate(() => {
      const w = window as any;
      const real = FileReader.prototype.readAsDataURL;
      let first = true;
      FileReader.prototype.readAsDataURL = function (this: FileReader, blob: Blob) {
        if (!first) return real.call(this, blob);
        first = false;
        w.__releaseRead = () => {
          this.addEventListener('loadend', () => { w.__oldReadDone = true; }); // after the page's onload
          real.call(this, blob);
        };
      };
    });
    await frame.setInputFiles('#soundFile', file('old.wav', 3000));
    await frame.setInputFiles('#soundFile', file('new.wav', 2048, 'audio/mpeg'));
    await frame.waitForFunction(() => document.getElementById('soundInfo')!.textContent!.startsWith('Loaded'));
    await frame.evaluate(() => (window as any).__releaseRead());
    await frame.waitForFunction(() => (window as any).__oldReadDone === true);
    expect(await info(frame)).toBe('Loaded: new.wav (2 KB) — remember to Save');
    expect((await saveOk(o)).customSound).toMatch(/^data:audio\/mpeg;base64,/);
  });
});

describe('failures', () => {
  const NO_SERVICE = 'Could not reach the scanner service — try reopening this page';
  const loadFailed = (frame: Frame) => frame.waitForFunction((t) => (window as any).__said.some((e: { text: string }) => e.text === t), NO_SERVICE);

  it.each<[string, unknown, Rule[]]>([
    ['no reply, twice', STORED, [{ mode: 'drop' }, { mode: 'drop' }]],
    ['a refusal instead of settings', { ok: false, error: 'store unreadable' }, []],
  ])('a load that got %s leaves Save writing nothing', async (_what, stored, rules) => {
    const o = await openOptions(stored, { getSettings: rules }, false);
    await loadFailed(o.frame);
    expect(await messages(o.panel, 'getSettings')).toHaveLength(Math.max(1, rules.length));
    // the controls keep their first states
    expect(await controls(o.frame)).toMatchObject({
      fibMinScore: ['65', '65'], fibAdxMin: ['18', '0'], texts: ['', '', '', ''], soundRowShown: false,
    });
    expect(await clickSave(o.frame)).toEqual({ text: NO_SERVICE, color: RED });
    expect(await saved(o.panel)).toEqual([]);
  });

  it('keeps saying a load failed, past the failure timer, and loads on Try again', async () => {
    const o = await openOptions({ ok: false, error: 'store unreadable' }, {}, false);
    await loadFailed(o.frame);
    await o.frame.waitForTimeout(6_500);
    expect(await o.frame.textContent('#saveMsg')).toBe(NO_SERVICE);
    expect(await clickSave(o.frame)).toEqual({ text: NO_SERVICE, color: RED });
    await o.frame.waitForTimeout(300);
    expect(await o.frame.textContent('#saveMsg')).toBe(NO_SERVICE);
    await o.panel.evaluate((s) => (window as any).__scanner.plan('getSettings', [{ mode: 'answer', reply: s }]), STORED);
    await o.frame.click('#retryLoad');
    await o.frame.waitForFunction(() => (document.getElementById('riskPct') as HTMLInputElement).value === '0.5');
    expect(await o.frame.isVisible('#retryLoad')).toBe(false);
    expect(await o.frame.textContent('#saveMsg')).toBe('');
    expect(await saveOk(o)).toEqual(STORED);
  });

  it('writes nothing before the load has answered, and saves once it has', async () => {
    const o = await openOptions(STORED, { getSettings: [{ mode: 'hold' }] }, false);
    await o.panel.waitForFunction(() => (window as any).__scanner.held.length === 1);
    expect(await clickSave(o.frame)).toEqual({ text: NO_SERVICE, color: RED });
    expect(await saved(o.panel)).toEqual([]);
    await o.panel.evaluate(() => (window as any).__scanner.release('getSettings'));
    await o.frame.waitForFunction(() => (document.getElementById('riskPct') as HTMLInputElement).value !== '');
    expect(await saveOk(o)).toEqual(STORED);
  });

  it('takes no input before the load, so the load overwrites no edit', async () => {
    const o = await openOptions(STORED, { getSettings: [{ mode: 'hold' }] }, false);
    await o.panel.waitForFunction(() => (window as any).__scanner.held.length === 1);
    const fields = () => o.frame.$$eval('input, select', (es) => es.filter((e) => !(e as HTMLInputElement).disabled).map((e) => e.id));
    expect(await fields()).toEqual([]);
    // A trader clicking into a field and typing while the page loads.
    await o.frame.locator('#riskPct').click({ force: true });
    await o.panel.keyboard.type('7');
    await o.frame.locator('#chromeNotif').click({ force: true });
    expect(await controls(o.frame)).toMatchObject({ texts: ['', '', '', ''] });
    expect(await o.frame.isChecked('#chromeNotif')).toBe(false);

    await o.panel.evaluate(() => (window as any).__scanner.release('getSettings'));
    await o.frame.waitForFunction(() => !(document.getElementById('riskPct') as HTMLInputElement).disabled);
    expect(await fields()).toHaveLength(await o.frame.$$eval('input, select', (es) => es.length));
    expect(await o.frame.inputValue('#riskPct')).toBe('0.5');
    await o.frame.fill('#riskPct', '2');
    expect(await saveOk(o)).toEqual({ ...STORED, riskPct: 2 });
  });

  it('reads as saved only when the service confirms the write', async () => {
    const o = await openOptions(STORED);
    const cases: Array<[Rule[], string, number]> = [
      [[{ mode: 'refuse', error: 'QuotaExceededError: the quota has been exceeded' }],
        'Save failed — QuotaExceededError: the quota has been exceeded', 1],
      [[{ mode: 'answer', reply: { ok: false } }], 'Save failed — service unavailable', 1],
      [[{ mode: 'answer', reply: { stored: true } }], 'Save failed — service unavailable', 1],
      [[{ mode: 'drop' }, { mode: 'drop' }], 'Save failed — service unavailable', 2],
      [[{ mode: 'drop' }], 'Saved ✓', 2],
    ];
    const seen: Array<[Rule[], string, number]> = [];
    for (const [rules, , ] of cases) {
      await o.panel.evaluate((r) => (window as any).__scanner.plan('setSettings', r), rules);
      const before = (await saved(o.panel)).length;
      const shown = await clickSave(o.frame);
      expect(shown.color).toBe(shown.text === 'Saved ✓' ? GREEN : RED);
      seen.push([rules, shown.text, (await saved(o.panel)).length - before]);
    }
    expect(seen).toEqual(cases);
  });

  it("keeps a newer message its own time: an older message's timer does not clear it", async () => {
    const o = await openOptions(STORED);
    await o.panel.clock.install();
    await o.panel.clock.pauseAt(Date.now() + 60_000);
    await o.frame.fill('#acctSize', 'abc');
    expect((await clickSave(o.frame)).color).toBe(RED);
    await o.panel.clock.runFor(5_000);
    await o.frame.fill('#acctSize', '1000');
    expect(await clickSave(o.frame)).toEqual({ text: 'Saved ✓', color: GREEN });
    // the failure's 6 s have run out; the confirmation's 2.5 s have not
    await o.panel.clock.runFor(1_500);
    expect(await o.frame.textContent('#saveMsg')).toBe('Saved ✓');
    await o.panel.clock.runFor(1_100);
    expect(await o.frame.textContent('#saveMsg')).toBe('');
  });

  it('does not resend an older record once a newer one has gone out', async () => {
    const o = await openOptions(STORED);
    await o.panel.evaluate(() => (window as any).__scanner.plan('setSettings', [{ mode: 'drop' }]));
    await o.frame.evaluate(() => {
      const acct = document.getElementById('acctSize') as HTMLInputElement;
      const save = document.getElementById('save')!;
      acct.value = '1000';
      save.click();
      acct.value = '2000';
      save.click();
    });
    await o.frame.waitForFunction(() => (window as any).__said.some((e: { text: string }) => e.text === 'Saved ✓'));
    // A resend would go out 400 ms after the dropped reply: wait past it to see none does.
    await o.frame.waitForTimeout(700);
    expect((await saved(o.panel)).map((s) => s.accountSize)).toEqual([1000, 2000]);
    expect(await said(o.frame)).toEqual(['Saved ✓']);
  });
});

describe('closing', () => {
  it('closes the overlay that holds the page', async () => {
    const { panel, frame } = await openOptions(STORED);
    // the click removes the frame that runs it
    await frame.evaluate(() => { setTimeout(() => document.getElementById('closeBtn')!.click(), 0); });
    await panel.waitForFunction(() => !document.querySelector('.fibOverlay'));
  });
});
