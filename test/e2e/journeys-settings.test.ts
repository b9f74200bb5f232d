// The settings page in the desktop program: every field saved and read back after a restart, a
// changed risk on the cards at once, and the trader's own sound at the next alert.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { currentBarOpen } from '../../src/data/timeframes';
import { legAndHammer } from '../unit/core/sweep-kit';
import {
  afterSweep, cards, closeOverlay, inFrame, nextBar, openDesk, openSettings as openSettingsPage, played, saveSettings, shiftPastHour,
  wav, type Desk,
} from './desk';
import { removeProfile, startNotifyServer, teardown, waitFor, type NotifyServer } from './harness';
import { M15, Markets, designed } from './markets';

const SOUND = wav(4000, true);
const SOUND_URL = `data:audio/wav;base64,${SOUND.toString('base64')}`;

/** Every field off its default, as the page is to save it, in the record's field order. */
const SAVED = {
  minScore: 70, fibMinScore: 70, fibAdxMin: 12, fibMinRr: 1.5, fibDirection: 'any', fibMinTf: '5m',
  boMinScore: 72, boMinTouches: 3, boMinRr: 2.5, patternEngulf: false, patternHammer: false, patternDoji: false,
  patternNotify: true, boTrendFilter: true, patternWithTrend: false, patternMinTf: '4h', chromeNotifications: false,
  soundMode: 'custom', customSound: SOUND_URL, accountSize: 25000, riskPct: 0.5, dateFormat: 'iso',
  shareLayout: 'portrait',
};

// The controls as the trader sets them; the R:R field takes a decimal comma.
const EDIT = `
  const set = (id, v, ev = 'change') => { const e = d.getElementById(id); e.value = v; e.dispatchEvent(new Event(ev)); };
  const tick = (id, on) => { const e = d.getElementById(id); e.checked = on; e.dispatchEvent(new Event('change')); };
  set('fibMinScore', '70', 'input'); set('fibAdxMin', '12', 'input'); set('fibMinRr', '1,5', 'input');
  set('fibTrendSel', 'any'); set('fibMinTf', '5m'); set('boMinScore', '72', 'input'); set('boMinTouches', '3');
  set('boMinRr', '2.5', 'input'); set('boTrendSel', 'with'); tick('patEngulf', false); tick('patHammer', false);
  tick('patDoji', false); tick('patNotify', true); set('patTrendSel', 'any'); set('patMinTf', '4h');
  tick('chromeNotif', false); set('soundMode', 'custom'); set('acctSize', '25000', 'input'); set('riskPct', '0.5', 'input');
  set('dateFmt', 'iso'); set('shareLayoutSel', 'portrait');
  const bytes = Uint8Array.from(atob('${SOUND.toString('base64')}'), (c) => c.charCodeAt(0));
  const files = new DataTransfer();
  files.items.add(new File([bytes], 'bell.wav', { type: 'audio/wav' }));
  const input = d.getElementById('soundFile');
  input.files = files.files;
  input.dispatchEvent(new Event('change'));
`;

const CONTROLS = ['fibMinScore', 'fibMinScoreVal', 'fibAdxMin', 'fibAdxMinVal', 'fibMinRr', 'fibTrendSel', 'fibMinTf',
  'boMinScore', 'boMinScoreVal', 'boMinTouches', 'boMinRr', 'boTrendSel', 'patEngulf', 'patHammer', 'patDoji',
  'patNotify', 'patTrendSel', 'patMinTf', 'chromeNotif', 'soundMode', 'acctSize', 'riskPct', 'dateFmt',
  'shareLayoutSel', 'soundInfo'];

describe('the settings page in the desktop program', () => {
  let mk: Markets;
  let notifyd: NotifyServer;
  let desk: Desk;
  let profile = '';
  let S = 0;

  const page = () => desk.page;
  const doc = inFrame('options.html');
  const openSettings = () => openSettingsPage(page());
  const save = () => saveSettings(page());
  const controls = () => page().evaluate<Record<string, string | boolean>>(`(() => {
    const d = ${doc};
    const out = {};
    for (const id of ${JSON.stringify(CONTROLS)}) {
      const e = d.getElementById(id);
      out[id] = e.type === 'checkbox' ? e.checked : e.tagName === 'INPUT' || e.tagName === 'SELECT' ? e.value : e.textContent;
    }
    out.customSoundRow = !d.getElementById('customSoundRow').hidden;
    return out;
  })()`);

  beforeAll(async () => {
    notifyd = await startNotifyServer();
    mk = await Markets.start();
    mk.shift = shiftPastHour();
    S = currentBarOpen('15m', mk.now()) - M15;
    mk.series.set('BTCUSDT|15m', designed(legAndHammer(S), M15));
    mk.series.set('ETHUSDT|15m', designed(legAndHammer(S + M15), M15));
    desk = await openDesk(mk);
    profile = desk.app.profile;
  });

  afterAll(async () => {
    await teardown({ page: desk?.page, app: desk?.app, notifyd });
    if (profile) removeProfile(profile);
    await mk?.close();
  });

  it('saves every field and reads each back after a restart', async () => {
    await afterSweep(page(), 0, 'the first sweep');
    await openSettings();
    await page().evaluate(`(() => { const d = ${doc}; ${EDIT} })()`);
    await waitFor('the chosen sound', () => page().evaluate<boolean>(`${doc}.getElementById('soundInfo').textContent === 'Loaded: bell.wav (8 KB) — remember to Save'`));
    await save();
    // Stored whole, in the page's field order; the service answers it back.
    const raw = await page().evaluate<Record<string, unknown>>(`JSON.parse(localStorage.getItem('cs_settings'))`);
    expect(Object.entries(raw)).toEqual(Object.entries(SAVED));
    expect(await page().evaluate(`new Promise((r) => chrome.runtime.sendMessage({ type: 'getSettings' }, r))`)).toEqual(SAVED);

    await desk.page.close();
    await desk.app.stop();
    desk = await openDesk(mk, profile);
    await openSettings();
    expect(await controls()).toEqual({
      fibMinScore: '70', fibMinScoreVal: '70', fibAdxMin: '12', fibAdxMinVal: '12', fibMinRr: '1.5', fibTrendSel: 'any',
      fibMinTf: '5m', boMinScore: '72', boMinScoreVal: '72', boMinTouches: '3', boMinRr: '2.5', boTrendSel: 'with',
      patEngulf: false, patHammer: false, patDoji: false, patNotify: true, patTrendSel: 'any', patMinTf: '4h',
      chromeNotif: false, soundMode: 'custom', acctSize: '25000', riskPct: '0.5', dateFmt: 'iso', shareLayoutSel: 'portrait',
      soundInfo: 'Custom sound loaded (8 KB)', customSoundRow: true,
    });
  });

  it('shows a changed risk on the cards at once', async () => {
    await afterSweep(page(), 0, 'the first sweep after the restart');
    const [card] = await waitFor('the card', async () => ((await cards(page())).length ? cards(page()) : undefined));
    expect(card!.plan.Size).toBe('51.79 (≈$125 risk)');
    expect(card!.when).toMatch(/^\d{4}-\d\d-\d\d \d\d:\d\d · \d+s ago$/);
    await page().evaluate(`(() => { const e = ${doc}.getElementById('riskPct'); e.value = '2'; })()`);
    await save();
    await waitFor('the new size', async () => (await cards(page()))[0]?.plan.Size === '207.2 (≈$500 risk)', 5000);
    await closeOverlay(page());
  });

  it("plays the trader's own sound at the next alert, with desktop notifications off", async () => {
    const seen = notifyd.records().length;
    await nextBar(desk, mk);
    await waitFor('the ETH card', async () => (await cards(page())).some((c) => c.head[1] === 'ETH') || undefined);
    expect(await waitFor('the alert sound', async () => ((await played(page())).length ? played(page()) : undefined)))
      .toEqual([SOUND_URL]);
    expect(notifyd.records().length).toBe(seen);
  });
});
