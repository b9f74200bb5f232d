// The colours the chart and the share card paint with, named as the pages' style sheet
// (pages/panel.css) names them; the canvas-only ones follow.

export const PALETTE = {
  bg: '#0d1117',
  panel: '#161b22',
  card: '#1c2129',
  border: '#2d333b',
  text: '#e6edf3',
  dim: '#8b949e',
  gold: '#d4a017',
  green: '#2ea043',
  red: '#da3633',
  amber: '#d29922',
  entry: '#e3b341',
  signal: '#c084fc',
  legLine: '#9598a1',
  white: '#ffffff',
} as const;

/** `#rrggbb` at opacity `alpha`, as a CSS colour. */
function tint(hex: string, alpha: number): string {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16}, ${(n >> 8) & 255}, ${n & 255}, ${alpha.toFixed(2)})`;
}

/** The chart's zones between the entry and the stop, and the entry and the first target. */
export const RISK_FILL = tint(PALETTE.red, 0.1);
export const REWARD_FILL = tint(PALETTE.green, 0.08);

/** Each Fibonacci ratio's line and band on the chart. */
export const LEVEL_COLOR: Readonly<Record<number, string>> = {
  0: '#787b86',
  0.236: '#f23645',
  0.382: '#ff9800',
  0.5: '#4caf50',
  0.618: '#009688',
  0.786: '#00bcd4',
  1: '#787b86',
  1.618: '#2962ff',
};
