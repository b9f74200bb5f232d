// What the trader is told of a sweep's findings: the words of every notification, and the sound.
import { fmtPrice, precisionOf } from './format';
import { fmtRr, strategyWords, type LiveSetup, type PatternAlert, type Settings } from './records';

export interface AlertCallbacks {
  notify(title: string, message: string, silent: boolean): void;
  sound?(settings: Settings): void;
}

// Only in "system" mode does the operating system's own sound stand in for the alert sound.
const silentIn = (settings: Settings): boolean => settings.soundMode !== 'system';

/** A new setup: its notification when they are on, and the alert sound either way. */
export function dispatchAlert(card: LiveSetup, settings: Settings, cb: AlertCallbacks): void {
  const title = `${card.side} ${card.marketId} · ${card.tf} · ${strategyWords(card.strategy).name} · score ${card.score}`;
  const d = precisionOf(card);
  const line = `Entry ${fmtPrice(card.entry, d)} · SL ${fmtPrice(card.sl, d)} · TP1 ${fmtPrice(card.tp1, d)}` +
    ` · TP2 ${fmtPrice(card.tp2, d)} · R:R ${fmtRr(card.rr)}`;
  try {
    if (settings.chromeNotifications) cb.notify(`Kestrova — ${title}`, `${line}\n${card.confirm}`, silentIn(settings));
  } catch { /* a notification never fails the sweep */ }
  try {
    cb.sound?.(settings);
  } catch { /* nor does the sound */ }
}

/** A new candle pattern: informational, so only a notification, and only when the trader asked for them. */
export function dispatchPatternAlert(p: PatternAlert, settings: Settings, cb: AlertCallbacks): void {
  if (!settings.chromeNotifications || !settings.patternNotify) return;
  const trend = p.withTrend === null ? '' : p.withTrend ? ' · with trend' : ' · against trend';
  try {
    cb.notify(
      `Kestrova 🕯 pattern — ${p.marketId} ${p.tf}`,
      `${p.pattern} (${p.sizeAtr.toFixed(1)}×ATR)${trend}\nPattern watch — informational, not a trade signal.`,
      silentIn(settings),
    );
  } catch { /* a notification never fails the sweep */ }
}
