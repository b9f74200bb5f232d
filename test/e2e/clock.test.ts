// A clock moved a year ahead and back again: the scanner goes on fetching each new bar close.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { currentBarOpen } from '../../src/data/timeframes';
import { afterSweep, getState, openDesk, shiftPastHour, sweepsDone, wakeAt, type Desk } from './desk';
import { teardown, waitFor } from './harness';
import { M15, Markets, walk } from './markets';

const YEAR = 365 * 86_400_000;

describe('the scanner clock moved a year ahead and back', () => {
  let mk: Markets;
  let desk: Desk;

  /** Puts the scanner's clock at `shift` past this machine's and waits for the sweep it starts. */
  const moveTo = async (shift: number) => {
    const done = await sweepsDone(desk.page);
    mk.shift = shift;
    await wakeAt(desk.page, shift);
    await afterSweep(desk.page, done, 'the sweep after the clock moved');
  };
  const asked = (from: number) => mk.asked.slice(from).filter((k) => k === 'BTCUSDT|15m');

  beforeAll(async () => {
    mk = await Markets.start();
    mk.shift = shiftPastHour();
    mk.series.set('BTCUSDT|15m', walk(8, 100, M15));
    desk = await openDesk(mk);
  });

  afterAll(async () => {
    await teardown({ page: desk?.page, app: desk?.app });
    await mk?.close();
  });

  it('fetches the next two 15-minute closes after the clock comes back', async () => {
    await afterSweep(desk.page, 0, 'the first sweep');
    const home = mk.shift;
    await moveTo(home + YEAR);
    expect((await getState(desk.page)).status.lastErrors).toEqual([]);

    for (const bars of [1, 2]) {
      const from = mk.asked.length;
      await moveTo(home + bars * M15);
      // The cell's bar moved on, and its candles were fetched afresh, not served from answers
      // stored while the clock ran a year ahead. (A save stamped before the year-ahead sweep's
      // times also reads as a sweep's end, so the scanned bar is waited for.)
      const bar = currentBarOpen('15m', mk.now());
      await waitFor(`the bar of close ${bars} scanned`, () => desk.page.evaluate<boolean>(
        `JSON.parse(localStorage.getItem('ss_lastBarByCell') || '{}')['BTC|15m'] === ${bar}`));
      expect(asked(from), `close ${bars}`).toHaveLength(1);
      expect((await getState(desk.page)).status.lastErrors).toEqual([]);
    }
  });
});
