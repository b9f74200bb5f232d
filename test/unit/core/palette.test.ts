import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { PALETTE, REWARD_FILL, RISK_FILL } from '../../../src/core/palette';

const CSS = readFileSync(join(__dirname, '../../../pages/panel.css'), 'utf8');

describe('palette', () => {
  it('holds every colour of the style sheet under its name there, with its value', () => {
    const root = /:root\s*\{([^}]*)\}/.exec(CSS)![1]!;
    const vars = [...root.matchAll(/--([\w-]+):\s*(#[0-9a-f]{3,8})\s*;/gi)].map((m) => [m[1], m[2]!.toLowerCase()]);
    expect(vars.length).toBeGreaterThan(5);
    expect(vars.map(([name]) => [name, (PALETTE as Record<string, string>)[name!]])).toEqual(vars);
  });

  it('gives the chart zones the red and the green of the sheet, seen through', () => {
    expect([RISK_FILL, REWARD_FILL]).toEqual(['rgba(218, 54, 51, 0.10)', 'rgba(46, 160, 67, 0.08)']);
  });
});
