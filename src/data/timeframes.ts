// Placeholder: the bar clock and the rest of the timeframe table live here.
export type TF = '1m' | '5m' | '15m' | '1h' | '4h' | '1d' | '1w' | '1M';
export const TFS: readonly TF[] = ['1m', '5m', '15m', '1h', '4h', '1d', '1w', '1M'];
