// Between the controls and a whole Settings record: what Save builds and what a load fills in.
import type { Settings, SoundMode } from '../core/records';
import { isTF } from '../data/timeframes';
import { readAmount, type AmountReading } from '../ui/numbers';
import type { Controls } from './state';


/** What the controls hold, as the page reads them at Save. */
export interface FormValues {
  fibMinScore: string; fibAdxMin: string; fibMinRr: string; fibTrendSel: string; fibMinTf: string;
  boMinScore: string; boMinTouches: string; boMinRr: string; boTrendSel: string;
  patEngulf: boolean; patHammer: boolean; patDoji: boolean; patNotify: boolean;
  patTrendSel: string; patMinTf: string; chromeNotif: boolean; soundMode: string;
  acctSize: string; riskPct: string; dateFmt: string; shareLayoutSel: string;
}

export const NO_SOUND = 'Custom sound selected but no file uploaded';
export const BAD_ACCOUNT = 'Account size must be a number (0 = off)';
export const BAD_ACCOUNT_FORMAT = 'Account size: write it as 10000, 10,000 or 10 000 — decimals after a point';
export const BAD_RISK = 'Risk % must be between 0 and 100';
export const BAD_RISK_NUMBER = 'Risk % must be a number, such as 1 or 0.5';
export const BAD_RISK_FORMAT = 'Risk %: write decimals with a point, such as 1.5';
export const BAD_FIB_RR = 'Fib min risk:reward must be a number, such as 1.2 or 1,5';
export const BAD_BO_RR = 'Breakout min risk:reward must be a number, such as 1.2 or 1,5';

/** A reward-to-risk floor, held within 0 to 5, or null when refused; traders type a decimal comma here ("2,5"). */
export function parseRr(text: string): number | null {
  if (text.trim() === '') return 1.2;
  const r = readAmount(text.replace(',', '.'));
  return 'value' in r ? Math.min(5, Math.max(0, r.value)) : null;
}

function amount(text: string, ifEmpty: number): AmountReading {
  return text.trim() === '' ? { value: ifEmpty } : readAmount(text);
}

/** The record Save writes, or the text of the first check that fails. */
export function buildSettings(v: FormValues, customSoundData: string): Settings | string {
  if (v.soundMode === 'custom' && !customSoundData) return NO_SOUND;
  const account = amount(v.acctSize, 0);
  const risk = amount(v.riskPct, 1);
  if ('error' in account) return account.error === 'format' ? BAD_ACCOUNT_FORMAT : BAD_ACCOUNT;
  const accountSize = account.value;
  if (accountSize < 0) return BAD_ACCOUNT;
  if ('error' in risk) return risk.error === 'format' ? BAD_RISK_FORMAT : BAD_RISK_NUMBER;
  const riskPct = risk.value;
  if (riskPct <= 0 || riskPct > 100) return BAD_RISK;
  const fibMinRr = parseRr(v.fibMinRr);
  if (fibMinRr === null) return BAD_FIB_RR;
  const boMinRr = parseRr(v.boMinRr);
  if (boMinRr === null) return BAD_BO_RR;
  const fibMinScore = Number(v.fibMinScore);
  const touches = Number(v.boMinTouches) || 2;
  const fibMinTf = v.fibMinTf;
  return {
    minScore: fibMinScore,
    fibMinScore,
    fibAdxMin: Number(v.fibAdxMin),
    fibMinRr,
    fibDirection: v.fibTrendSel === 'any' ? 'any' : 'bias',
    fibMinTf: fibMinTf === '1m' || fibMinTf === '5m' || fibMinTf === '15m' ? fibMinTf : '15m',
    boMinScore: Number(v.boMinScore),
    boMinTouches: Math.min(4, Math.max(2, touches)),
    boMinRr,
    patternEngulf: v.patEngulf,
    patternHammer: v.patHammer,
    patternDoji: v.patDoji,
    patternNotify: v.patNotify,
    boTrendFilter: v.boTrendSel === 'with',
    patternWithTrend: v.patTrendSel === 'with',
    patternMinTf: isTF(v.patMinTf) ? v.patMinTf : '1h',
    chromeNotifications: v.chromeNotif,
    soundMode: v.soundMode as SoundMode,
    customSound: v.soundMode === 'custom' ? customSoundData : '',
    accountSize,
    riskPct,
    dateFormat: v.dateFmt as Settings['dateFormat'],
    shareLayout: v.shareLayoutSel as Settings['shareLayout'],
  };
}

export function readForm(ui: Controls): FormValues {
  return {
    fibMinScore: ui.fibMinScore.value, fibAdxMin: ui.fibAdxMin.value, fibMinRr: ui.fibMinRr.value,
    fibTrendSel: ui.fibTrendSel.value, fibMinTf: ui.fibMinTf.value,
    boMinScore: ui.boMinScore.value, boMinTouches: ui.boMinTouches.value, boMinRr: ui.boMinRr.value,
    boTrendSel: ui.boTrendSel.value,
    patEngulf: ui.patEngulf.checked, patHammer: ui.patHammer.checked, patDoji: ui.patDoji.checked,
    patNotify: ui.patNotify.checked, patTrendSel: ui.patTrendSel.value, patMinTf: ui.patMinTf.value,
    chromeNotif: ui.chromeNotif.checked, soundMode: ui.soundMode.value,
    acctSize: ui.acctSize.value, riskPct: ui.riskPct.value,
    dateFmt: ui.dateFmt.value, shareLayoutSel: ui.shareLayoutSel.value,
  };
}

/**
 * Puts a loaded record into the controls. A slider clamps a value outside its range, so its shown
 * number keeps the value as stored; a select shows no option for a value it does not offer.
 */
export function fillForm(ui: Controls, s: Settings): void {
  const slider = (input: HTMLInputElement, shown: HTMLElement, value: unknown) => {
    input.value = String(value);
    shown.textContent = String(value);
  };
  slider(ui.fibMinScore, ui.fibMinScoreVal, s.fibMinScore);
  slider(ui.fibAdxMin, ui.fibAdxMinVal, s.fibAdxMin);
  slider(ui.boMinScore, ui.boMinScoreVal, s.boMinScore);
  ui.fibMinRr.value = String(s.fibMinRr);
  ui.boMinRr.value = String(s.boMinRr);
  ui.boMinTouches.value = String(s.boMinTouches);
  ui.fibMinTf.value = String(s.fibMinTf);
  ui.patMinTf.value = String(s.patternMinTf);
  ui.fibTrendSel.value = String(s.fibDirection);
  ui.soundMode.value = String(s.soundMode);
  ui.dateFmt.value = String(s.dateFormat);
  ui.shareLayoutSel.value = String(s.shareLayout);
  ui.patTrendSel.value = s.patternWithTrend === true ? 'with' : 'any';
  ui.boTrendSel.value = s.boTrendFilter === true ? 'with' : 'any';
  ui.patEngulf.checked = s.patternEngulf === true;
  ui.patHammer.checked = s.patternHammer === true;
  ui.patDoji.checked = s.patternDoji === true;
  ui.patNotify.checked = s.patternNotify === true;
  ui.chromeNotif.checked = s.chromeNotifications === true;
  ui.acctSize.value = Number(s.accountSize) > 0 ? String(s.accountSize) : '';
  ui.riskPct.value = String(s.riskPct);
}
