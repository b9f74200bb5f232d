import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flashCaption, holdCaption } from '../../../src/ui/caption';

const button = () => ({ textContent: 'idle' }) as HTMLElement;

describe('a button\'s passing caption', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it('reverts after its time, and a second press gets its full time', () => {
    const b = button();
    flashCaption(b, '✓ saved', 'idle', 2200);
    vi.advanceTimersByTime(1500);
    flashCaption(b, '✓ saved', 'idle', 2200);
    vi.advanceTimersByTime(1500); // the first press's time has passed
    expect(b.textContent).toBe('✓ saved');
    vi.advanceTimersByTime(700);
    expect(b.textContent).toBe('idle');
  });

  it('a held caption is not put back by an earlier press, and buttons keep their own timers', () => {
    const a = button();
    const b = button();
    flashCaption(a, '✓ copied', 'idle', 1800);
    flashCaption(b, 'share failed', 'idle', 1800);
    holdCaption(a, '…');
    vi.advanceTimersByTime(5000);
    expect(a.textContent).toBe('…');
    expect(b.textContent).toBe('idle');
  });
});
