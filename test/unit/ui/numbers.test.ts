import { describe, expect, it } from 'vitest';
import { parseAmount, readAmount } from '../../../src/ui/numbers';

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
    // blanks and apostrophes between groups of three, dots when there are two or more
    ['10 000', 10000],
    ['10\u00a0000', 10000],
    ['10\u202f000', 10000],
    ['1 000 000.5', 1000000.5],
    ["10'000", 10000],
    ['10\u2019000', 10000],
    ['1.000.000', 1000000],
    ['2 000', 2000],
    ['2500 USD', 2500],
    ['10 000 USD', 10000],
    ['10.000', 10],
  ])('reads %j as %d', (text, n) => {
    expect(parseAmount(text)).toBe(n);
  });

  it.each([
    // a decimal comma must not turn into a number ten times too big
    '1950,5', '1,95', '1950,50', '1,0000', '1234,567', ',5', '1,000,5', '1,000.5,1', '12 ,3',
    // digits after a separator are never dropped
    '10.000,5', '1.000.000,5', '1.000.000.5', '1.000.00', '10 00', '10  000', "10'00", '1 2', '1.5.3',
    // no number, or none that is finite
    '', '   ', 'abc', '-', '.', 'e5', 'Infinity', '1e999',
  ])('refuses %j', (text) => {
    expect(parseAmount(text)).toBeNull();
  });
});

describe('readAmount', () => {
  it.each([
    ['abc', 'none'], ['', 'none'], ['1e999', 'none'],
    ['1950,5', 'format'], ['10.000,5', 'format'], ['10 00', 'format'],
  ])('says why %j is refused', (text, error) => {
    expect(readAmount(text)).toEqual({ error });
  });
});
