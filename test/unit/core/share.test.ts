import { describe, expect, it, vi } from 'vitest';
import { RequestShare } from '../../../src/core/share';
import { MARKET_BY_ID } from '../../../src/data/registry';
import { ServiceAccess } from '../../../src/data/access';
import type { Answer, FeedRequest } from '../../../src/data/series';
import { candleRequest, fetchCandles } from '../../../src/data/venues';
import { makeCandles, yahooChart } from '../../fixtures/payloads';

const H = 3_600_000;
const T = Date.UTC(2026, 0, 7, 12, 10);
const hourly: FeedRequest = { url: 'https://svc.test/chart?interval=60m&range=60d' };
const daily: FeedRequest = { url: 'https://svc.test/klines?interval=1d' };
const weekly: FeedRequest = { url: 'https://svc.test/klines?interval=1w' };

function kit(at = T) {
  const clock = { t: at };
  const share = new RequestShare(() => clock.t);
  const sent: string[] = [];
  const sender = (req: FeedRequest, answer: Answer = { status: 200, text: '[]' }) => () => {
    sent.push(req.url);
    return Promise.resolve(answer);
  };
  return { clock, share, sent, sender };
}

describe('requests shared within a sweep', () => {
  it('answers every claimant from one request, and lets the answer go with the last claim', async () => {
    const { share, sent, sender } = kit();
    share.expect(hourly);
    share.expect(hourly);
    const first = await share.cell(hourly, sender(hourly));
    share.release(hourly);
    expect(share.held).toBe(1);
    expect(await share.cell(hourly, sender(hourly))).toBe(first);
    expect(sent).toHaveLength(1);
    expect(share.held).toBe(1);
    share.release(hourly);
    expect(share.held).toBe(0);
    // a request no cell wants again is only shared while it is out
    const a = share.cell(daily, sender(daily));
    const b = share.filter(daily, sender(daily));
    await Promise.all([a, b]);
    expect(sent).toHaveLength(2);
    expect(share.held).toBe(0);
  });

  it('keeps an answer for a claimant that asks later, one still out included, and lets all go at the end', async () => {
    const { share, sent, sender } = kit();
    share.expect(daily);
    share.expect(hourly);
    await share.filter(daily, sender(daily));
    await share.filter(daily, sender(daily));
    await share.filter(hourly, sender(hourly));
    expect(sent).toEqual([daily.url, hourly.url]);
    expect(share.held).toBe(2);
    // a claim given up while its answer is out: the answer goes when it comes
    share.expect(weekly);
    let answer!: (a: Answer) => void;
    const out = share.cell(weekly, () => new Promise<Answer>((r) => { answer = r; }));
    share.release(weekly);
    expect(share.held).toBe(3);
    answer({ status: 200, text: '[]' });
    await out;
    expect(share.held).toBe(2);
    share.close();
    expect(share.held).toBe(0);
    await share.cell(daily, sender(daily));
    expect(sent).toHaveLength(3);
  });

  it('holds no failure: a cell after a refused or failed request asks again', async () => {
    const { share, sent, sender } = kit();
    for (let i = 0; i < 3; i++) share.expect(daily);
    expect((await share.cell(daily, sender(daily, { status: 429, text: '' }))).status).toBe(429);
    const reset = () => { sent.push(daily.url); return Promise.reject(new Error('reset')); };
    await expect(share.cell(daily, reset)).rejects.toThrow('reset');
    expect((await share.cell(daily, sender(daily))).status).toBe(200);
    expect(sent).toHaveLength(3);
  });

  it('gives a filter no answer from before its bars closed; a cell, judging at the sweep\'s start, takes it', async () => {
    const { clock, share, sent, sender } = kit(Date.UTC(2026, 0, 7, 12, 59, 50));
    for (let i = 0; i < 3; i++) share.expect(hourly);
    await share.cell(hourly, sender(hourly));
    clock.t += 5_000;
    await share.filter(hourly, sender(hourly)); // same hour: shared
    expect(sent).toHaveLength(1);
    clock.t += 10_000; // the hour has closed
    await share.filter(hourly, sender(hourly));
    expect(sent).toHaveLength(2);
    await share.cell(hourly, sender(hourly));
    await share.cell(hourly, sender(hourly));
    expect(sent).toHaveLength(2);
  });

  it('gives a filter no answer stamped ahead of the clock (a clock set back)', async () => {
    const { clock, share, sent, sender } = kit();
    share.expect(daily);
    await share.cell(daily, sender(daily));
    clock.t -= 365 * 86_400_000;
    await share.filter(daily, sender(daily));
    expect(sent).toHaveLength(2);
  });

  it('a Yahoo cell answered from the share needs none of the two request slots', async () => {
    const access = new ServiceAccess({ endpoints: { YAHOO_BASE: 'http://127.0.0.1:9' } });
    const spy = MARKET_BY_ID.SPY!;
    const { share } = kit();
    const req = candleRequest(access, spy, '4h', T);
    expect(req).toEqual(candleRequest(access, spy, '1h', T));
    share.expect(req);
    share.expect(req);
    const body = JSON.stringify(yahooChart(makeCandles(T - 400 * H, H, 400)));
    await share.cell(req, () => Promise.resolve({ status: 200, text: body }));
    const slots = [await access.yahooSlot(), await access.yahooSlot()];
    try {
      const send = vi.fn();
      const bars = await fetchCandles(access, spy, '4h', T, (r, s) => share.cell(r, () => (send(), s())));
      expect(bars.length).toBeGreaterThan(50);
      expect(send).not.toHaveBeenCalled();
    } finally {
      slots.forEach((release) => release());
    }
  });
});
