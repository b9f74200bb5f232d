import { describe, expect, it } from 'vitest';
import { parseAmount } from '../../../src/ui/numbers';

describe('parseAmount', () => {
  it.each([
    ['1950.5', 1950.5],
    ['  1,950.5', 1950.5],
    ['10,000', 10000],
    ['-1,234,567.25', -1234567.25],
    ['12abc', 12],
    ['1,000 USD', 1000],
    ['.5', 0.5],
    ['2e3', 2000],
    ['1,000e-3', 1],
  ])('reads %j as %d', (text, n) => {
    expect(parseAmount(text)).toBe(n);
  });

  it.each([
    // a decimal comma must not turn into a number ten times too big
    '1950,5', '1,95', '1950,50', '1,0000', '1234,567', ',5', '1,000,5', '1,000.5,1', '12 ,3',
    // no number, or none that is finite
    '', '   ', 'abc', '-', '.', 'e5', 'Infinity', '1e999',
  ])('refuses %j', (text) => {
    expect(parseAmount(text)).toBeNull();
  });
});
