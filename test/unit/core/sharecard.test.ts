import { afterEach, describe, expect, it, vi } from 'vitest';
import { SITE_DISPLAY, SITE_URL, sharePageUrl } from '../../../src/core/branding';
import { fmtPrice } from '../../../src/core/format';
import { PALETTE } from '../../../src/core/palette';
import type { LiveSetup } from '../../../src/core/records';
import { derivsText, drawShareCard, planRows, renderSharePng, shareText } from '../../../src/core/sharecard';
import type { Candle } from '../../../src/engine/types';
import { RecordingContext } from './record-ctx';

const HOUR = 3_600_000;
const candles: Candle[] = Array.from({ length: 60 }, (_, i) => ({
  time: Date.UTC(2026, 0, 5) + i * HOUR, open: 104, close: 105, high: 106, low: 103, volume: 1,
}));
// Local time, so the printed clock does not depend on the machine's zone.
const FOUND = new Date(2026, 11, 31, 17, 30).getTime();

function alert(over: Partial<LiveSetup> = {}): LiveSetup {
  return {
    strategy: 'fib', side: 'BUY', legLow: 100, legHigh: 110, retracePct: 0.382, fib50: 105, entry: 105.2, sl: 102.5,
    tp1: 107.86, tp2: 116.18, rr: 1.8519, score: 72, confirm: 'hammer at 38.2%', barTime: candles[59]!.time,
    marketId: 'BTC', label: 'Bitcoin', tf: '1h', foundAt: FOUND, fresh: true, ...over,
  };
}

function card(a: LiveSetup, opts: { layout?: string; dateFormat?: string } = {}): RecordingContext {
  const rc = new RecordingContext();
  drawShareCard(rc.asContext(), a, candles, opts);
  return rc;
}

describe('plan rows', () => {
  const row = (a: LiveSetup) => planRows(a)[5]!;
  it('lists the plan in order with its colours', () => {
    expect(planRows(alert()).map((r) => [r.name, r.value, r.color])).toEqual([
      ['Entry', fmtPrice(105.2), PALETTE.gold], ['Stop', fmtPrice(102.5), PALETTE.red], ['Target 1', fmtPrice(107.86), PALETTE.green],
      ['Target 2', fmtPrice(116.18), PALETTE.green], ['R:R', '1.85', PALETTE.text], ['Retrace', '38%', PALETTE.text],
    ]);
  });

  it.each([
    ['fib: the depth in whole per cent', alert(), 'Retrace', '38%'],
    ['level: its ratio', alert({ strategy: 'level', retracePct: 0.618 }), 'Retrace', '62%'],
    ['breakout: the broken level', alert({ strategy: 'breakout', fib50: 110, retracePct: 0 }), 'Broke level', fmtPrice(110)],
    ['reopened breakout', alert({ strategy: 'breakout', fib50: 110, retracePct: 0, outcomeTag: 'TP1 ✓' }), 'Broke level', fmtPrice(110)],
    ['reopened fib: the ledger kept no depth', alert({ retracePct: null as unknown as number, outcomeTag: 'SL ✗' }), 'Retrace', '—'],
    ['reopened fib carrying 0', alert({ retracePct: 0, outcomeTag: 'SL ✗' }), 'Retrace', '—'],
    ['reopened level', alert({ strategy: 'level', retracePct: Number.NaN, outcomeTag: '—' }), 'Retrace', '—'],
    ['depth missing', alert({ retracePct: undefined as unknown as number }), 'Retrace', '—'],
  ])('last row, %s', (_, a, name, value) => {
    expect(row(a)).toMatchObject({ name, value });
  });
});

describe('share text', () => {
  it('reads three lines, the last with the web address', () => {
    const text = shareText(alert({ strategy: 'breakout' }));
    expect(text.split('\n')).toEqual([
      'BUY $BTC 1h — Range Breakout setup (score 72)',
      `Entry ${fmtPrice(105.2)} · SL ${fmtPrice(102.5)} · TP1 ${fmtPrice(107.86)} · R:R 1.85`,
      `Spotted by Kestrova → ${SITE_URL}`,
    ]);
    expect(text.endsWith('\n')).toBe(false);
  });

  it.each([['fib', 'Fib 50%'], ['level', 'Fib 50%'], ['breakout', 'Range Breakout']] as const)(
    '%s is named "%s"', (strategy, name) => {
      expect(shareText(alert({ strategy, side: 'SELL' })).split('\n')[0]).toBe(`SELL $BTC 1h — ${name} setup (score 72)`);
    });

  it('goes on the post page as one encoded text parameter', () => {
    const url = new URL(sharePageUrl(shareText(alert())));
    expect(url.pathname).toBe('/intent/post');
    expect([...url.searchParams.keys()]).toEqual(['text']);
    expect(url.searchParams.get('text')).toBe(shareText(alert()));
    expect(sharePageUrl('a\n→')).toMatch(/\?text=a%0A%E2%86%92$/);
  });

  it('prints the web address without its scheme on the card', () => {
    expect(SITE_URL).toMatch(/^https?:\/\//);
    expect(SITE_URL.endsWith(SITE_DISPLAY)).toBe(true);
    expect(SITE_DISPLAY).not.toMatch(/:\/\//);
  });
});

describe('futures line', () => {
  it.each([
    ['52 code units: whole', 'x'.repeat(49), 'x'.repeat(49), 52],
    ['53: cut to 51 and an ellipsis', 'x'.repeat(50), 'x'.repeat(48) + '…', 52],
  ])('%s', (_, derivs, shown, len) => {
    expect(derivsText(derivs)).toBe(`📊 ${shown}`);
    expect(derivsText(derivs).length).toBe(len);
  });

  it('never splits a pictograph at the cut', () => {
    const cut = derivsText('x'.repeat(47) + '🔥' + 'yyyy');
    expect(cut).toBe(`📊 ${'x'.repeat(47)}…`);
    expect(/[\ud800-\udbff](?![\udc00-\udfff])/.test(cut)).toBe(false);
  });
});

describe('card', () => {
  it.each([
    ['landscape', undefined, { W: 1200, H: 675, box: [32, 84, 730, 512], x: 800, y0: 116, tops: [204, 256, 308, 360, 412, 464], bw: 368, futures: 530 }],
    ['portrait', 'portrait', { W: 1080, H: 1350, box: [32, 84, 1016, 600], x: 32, y0: 748, tops: [836, 888, 940, 992, 1044, 1096], bw: 1016, futures: 1164 }],
  ])('%s layout', (_, layout, L) => {
    const rc = card(alert({ derivs: 'funding +0.01% · longs 61%' }), layout ? { layout } : {});
    expect(rc.calls[0]).toMatchObject({ op: 'fillRect', args: [0, 0, L.W, L.H], fill: PALETTE.bg });
    expect(rc.calls.find((c) => c.op === 'strokeRect')).toMatchObject({ args: [1, 1, L.W - 2, L.H - 2], stroke: PALETTE.border, lineWidth: 2 });
    expect(rc.text('◤ Kestrova')).toMatchObject({ args: [32, 48], fill: PALETTE.gold, font: '700 34px system-ui, sans-serif' });
    expect(rc.text('Fibonacci & Breakout Setup Scanner — desktop app')).toMatchObject({ args: [L.W - 32, 44], align: 'right', fill: PALETTE.dim });
    const rules = rc.hlines().filter((l) => l.c.stroke === PALETTE.border && l.c.tx === 0);
    expect(rules.map((l) => [l.x0, l.x1, l.y, l.c.lineWidth])).toEqual([[32, L.W - 32, 64, 1], [32, L.W - 32, L.H - 52, 1]]);

    // The chart: clipped to its box, drawn from the box's corner, outlined after.
    expect(rc.calls.find((c) => c.op === 'clip:rect')!.args).toEqual(L.box);
    const title = rc.texts().find((c) => c.text === 'BTC 1h')!;
    expect(title).toMatchObject({ tx: 32, ty: 84, args: [8, 14] });
    expect(rc.calls.find((c) => c.op === 'strokeRect' && c.stroke === PALETTE.border && c.lineWidth === 1)!.args).toEqual(L.box);
    // Wide enough for the long suffixes.
    expect(rc.text('SL ')!.text).toBe(`SL ${fmtPrice(102.5)} · under the spike`);
    expect(rc.texts().filter((c) => c.tx !== 0).every((c) => c.tx === 32 && c.ty === 84)).toBe(true);
    expect(rc.texts().filter((c) => c.tx === 0).length).toBeGreaterThan(10);

    expect(rc.calls.find((c) => c.op === 'fill:arcTo' && c.fill === PALETTE.green)).toBeDefined();
    expect(rc.text('BUY')).toMatchObject({ args: [L.x + 16, L.y0], fill: '#ffffff' });
    expect(rc.text('BTC · 1h')).toMatchObject({ args: [L.x + 108, L.y0 + 2], fill: PALETTE.text });
    expect(rc.text('Fib 50% Retracement · score 72/100')).toMatchObject({ args: [L.x, L.y0 + 42], fill: PALETTE.gold });
    expect(rc.text('🕐 31/12/2026 17:30 (local)')).toMatchObject({ args: [L.x, L.y0 + 70], fill: PALETTE.dim });

    const names = ['Entry', 'Stop', 'Target 1', 'Target 2', 'R:R', 'Retrace'];
    expect(names.map((n) => rc.texts().find((c) => c.text === n)!.args)).toEqual(L.tops.map((t) => [L.x + 14, t + 28]));
    expect(rc.text('38%')).toMatchObject({ args: [L.x + L.bw - 14, L.tops[5]! + 29], align: 'right' });
    const boxes = rc.calls.filter((c) => c.op === 'fill:arcTo' && c.fill === PALETTE.panel);
    expect(boxes).toHaveLength(6 * 4);

    expect(rc.text('📊 funding')).toMatchObject({ args: [L.x, L.futures], fill: PALETTE.dim });
    expect(rc.text('Educational tool')).toMatchObject({ args: [32, L.H - 24] });
    expect(rc.text(SITE_DISPLAY)).toMatchObject({ args: [L.W - 32, L.H - 24], fill: PALETTE.gold, align: 'right' });
  });

  it('names the strategy, badges a SELL in red, writes the chosen date format and has no futures line without one', () => {
    const rc = card(alert({ strategy: 'level', side: 'SELL', entry: 104.8, sl: 106, tp1: 102.14, tp2: 93.82 }), { dateFormat: 'iso' });
    expect(rc.text('Fib 50% Retracement')).toBeDefined();
    expect(rc.text('SELL')!.fill).toBe('#ffffff');
    expect(rc.calls.find((c) => c.op === 'fill:arcTo' && c.fill === PALETTE.red)).toBeDefined();
    expect(rc.text('🕐 2026-12-31 17:30 (local)')).toBeDefined();
    expect(rc.texts().some((c) => c.text!.startsWith('📊'))).toBe(false);
    expect(card(alert({ strategy: 'breakout' })).text('Range Breakout · score 72/100')).toBeDefined();
  });

  it('shows a reopened alert\'s firing time and no depth it does not have', () => {
    const fired = new Date(2026, 5, 1, 9, 5).getTime();
    const rc = card(alert({ foundAt: fired, retracePct: 0, outcomeTag: 'TP1 ✓', fresh: false, trigger: 105.2 }));
    expect(rc.text('🕐 01/06/2026 09:05 (local)')).toBeDefined();
    expect(rc.texts().find((c) => c.text === 'Retrace')).toBeDefined();
    expect(rc.texts().some((c) => /NaN|^0%$/.test(c.text!))).toBe(false);
    expect(rc.text('—')).toBeDefined();
    // Long since triggered: not drawn as waiting.
    expect(rc.text('ENTRY ')!.text).toBe(`ENTRY ${fmtPrice(105.2)}`);
  });

  it('keeps a long market line inside the card', () => {
    const rc = card(alert({ marketId: 'LONGMARKETNAME', tf: '15m' }));
    const line = rc.text('LONGMARKETNAME ·')!;
    const px = Number(/(\d+)px/.exec(line.font)![1]);
    expect(px).toBeLessThan(34);
    expect(px).toBeGreaterThanOrEqual(24);
    expect(line.args[0]! + (line.text!.length * px) / 2).toBeLessThanOrEqual(1200 - 32);
    // A short one keeps its size.
    expect(card(alert()).text('BTC · 1h')!.font).toBe('700 34px system-ui, sans-serif');
  });
});

describe('picture', () => {
  afterEach(() => vi.unstubAllGlobals());

  function stubCanvas(ctx: unknown, blob: () => Promise<Blob> = async () => new Blob(['png'], { type: 'image/png' })) {
    const made: Array<{ w: number; h: number; type?: string }> = [];
    vi.stubGlobal('OffscreenCanvas', class {
      constructor(public w: number, public h: number) { made.push({ w, h }); }
      getContext(kind: string) { return kind === '2d' ? ctx : null; }
      convertToBlob(o: { type: string }) { made.at(-1)!.type = o.type; return blob(); }
    });
    return made;
  }

  it.each([
    [['portrait'], { w: 1080, h: 1350 }], [['landscape'], { w: 1200, h: 675 }], [[], { w: 1200, h: 675 }],
  ])('layout %j makes a %j PNG, the time in the uk form by default', async (args, size) => {
    const rc = new RecordingContext();
    const made = stubCanvas(rc);
    const blob = await renderSharePng(alert(), candles, ...(args as ['portrait']));
    expect(blob.type).toBe('image/png');
    expect(made).toEqual([{ ...size, type: 'image/png' }]);
    expect(rc.text('🕐 31/12/2026 17:30 (local)')).toBeDefined();
  });

  it('rejects without a 2D context, and with the encoder\'s own error', async () => {
    stubCanvas(null);
    await expect(renderSharePng(alert(), candles)).rejects.toThrow('no 2d context');
    stubCanvas(new RecordingContext(), () => Promise.reject(new DOMException('encode failed', 'EncodingError')));
    await expect(renderSharePng(alert(), candles)).rejects.toThrow('encode failed');
  });
});
