import { describe, expect, it } from 'vitest';
import { chartDpr } from '../../../src/core/chart-size';

describe('pixel ratio', () => {
  it('caps the ratio at 2 and reads a missing or zero one as 1', () => {
    expect([3, 2, 1.5, 1, 0, undefined, Number.NaN].map((r) => chartDpr(r))).toEqual([2, 2, 1.5, 1, 1, 1, 1]);
  });
});
