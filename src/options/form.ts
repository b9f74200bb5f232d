// Between the controls and a whole Settings record: what Save builds and what a load fills in.
import type { Settings, SoundMode } from '../core/records';
import { isTF } from '../data/timeframes';
import { parseAmount } from '../ui/numbers';
import type { Controls } from './state';

/** The record's fields, in the order Save writes them. */
export const SETTINGS_FIELDS: ReadonlyArray<keyof Settings> = [
  'minScore', 'fibMinScore', 'fibAdxMin', 'fibMinRr', 'fibDirection', 'fibMinTf', 'boMinScore', 'boMinTouches',
  'boMinRr', 'patternEngulf', 'patternHammer', 'patternDoji', 'patternNotify', 'boTrendFilter', 'patternWithTrend',
  'patternMinTf', 'chromeNotifications', 'soundMode', 'customSound', 'accountSize', 'riskPct', 'dateFormat',
  'shareLayout',
];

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
export const BAD_RISK = 'Risk % must be between 0 and 100';

/** A reward-to-risk floor; traders type a decimal comma here ("2,5"). */
export function parseRr(text: string): number {
  const n = parseFloat(text.replace(',', '.'));
  return Number.isFinite(n) ? Math.min(5, Math.max(0, n)) : 1.2;
}

function amount(text: string, ifEmpty: number): number {
  return text.trim() === '' ? ifEmpty : parseAmount(text) ?? NaN;
}

/** The record Save writes, or the text of the first check that fails. */
export function buildSettings(v: FormValues, customSoundData: string): Settings | string {
  if (v.soundMode === 'custom' && !customSoundData) return NO_SOUND;
  const accountSize = amount(v.acctSize, 0);
  const riskPct = amount(v.riskPct, 1);
  if (!Number.isFinite(accountSize) || accountSize < 0) return BAD_ACCOUNT;
  if (!Number.isFinite(riskPct) || riskPct <= 0 || riskPct > 100) return BAD_RISK;
  const fibMinScore = Number(v.fibMinScore);
  const touches = Number(v.boMinTouches) || 2;
  const fibMinTf = v.fibMinTf;
  return {
    minScore: fibMinScore,
    fibMinScore,
    fibAdxMin: Number(v.fibAdxMin),
    fibMinRr: parseRr(v.fibMinRr),
    fibDirection: v.fibTrendSel === 'any' ? 'any' : 'bias',
    fibMinTf: fibMinTf === '1m' || fibMinTf === '5m' || fibMinTf === '15m' ? fibMinTf : '15m',
    boMinScore: Number(v.boMinScore),
    boMinTouches: Math.min(4, Math.max(2, touches)),
    boMinRr: parseRr(v.boMinRr),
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

/** Only a whole record may fill the page: Save writes every field, so a partial one would lose the rest. */
export function isSettingsRecord(x: unknown): x is Settings {
  if (!x || typeof x !== 'object' || Array.isArray(x)) return false;
  return SETTINGS_FIELDS.every((k) => k in x);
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
