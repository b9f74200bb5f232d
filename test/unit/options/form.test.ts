import { describe, expect, it } from 'vitest';
import { isSettingsRecord } from '../../../src/core/messages';
import { DEFAULT_SETTINGS, SETTINGS_FIELDS } from '../../../src/core/records';
import {
  BAD_ACCOUNT, BAD_ACCOUNT_FORMAT, BAD_BO_RR, BAD_FIB_RR, BAD_RISK, BAD_RISK_FORMAT, BAD_RISK_NUMBER, NO_SOUND, buildSettings, type FormValues,
} from '../../../src/options/form';

const FORM: FormValues = {
  fibMinScore: '65', fibAdxMin: '18', fibMinRr: '', fibTrendSel: 'bias', fibMinTf: '15m',
  boMinScore: '65', boMinTouches: '2', boMinRr: '', boTrendSel: 'any',
  patEngulf: false, patHammer: false, patDoji: false, patNotify: false, patTrendSel: 'with', patMinTf: '1m',
  chromeNotif: false, soundMode: 'system', acctSize: '', riskPct: '', dateFmt: 'uk', shareLayoutSel: 'landscape',
};

describe('buildSettings', () => {
  it('writes every field the scanner keeps', () => {
    expect([...SETTINGS_FIELDS].sort()).toEqual(Object.keys(DEFAULT_SETTINGS).sort());
    expect(buildSettings(FORM, '')).toMatchObject({ fibMinRr: 1.2, boMinRr: 1.2, accountSize: 0, riskPct: 1 });
  });

  it.each<[Partial<FormValues>, string]>([
    [{ soundMode: 'custom', acctSize: '-1', riskPct: '0' }, NO_SOUND],
    [{ acctSize: '-1', riskPct: '0' }, BAD_ACCOUNT],
    [{ acctSize: '1e999' }, BAD_ACCOUNT],
    [{ riskPct: '0' }, BAD_RISK],
    [{ acctSize: '10.000,5' }, BAD_ACCOUNT_FORMAT],
    [{ acctSize: '1950,5' }, BAD_ACCOUNT_FORMAT],
    [{ acctSize: 'ten' }, BAD_ACCOUNT],
    [{ riskPct: '1,5' }, BAD_RISK_FORMAT],
    [{ riskPct: 'one' }, BAD_RISK_NUMBER],
    [{ riskPct: '100.5' }, BAD_RISK],
    [{ fibMinRr: 'x' }, BAD_FIB_RR],
    [{ boMinRr: '1 5' }, BAD_BO_RR],
  ])('refuses %j with the first check that fails', (edit, text) => {
    expect(buildSettings({ ...FORM, ...edit }, '')).toBe(text);
  });

  it.each<[Partial<FormValues>, Partial<Record<string, number>>]>([
    [{ acctSize: '10 000' }, { accountSize: 10000 }],
    [{ acctSize: "10'000" }, { accountSize: 10000 }],
    [{ acctSize: '1.000.000' }, { accountSize: 1000000 }],
    [{ acctSize: '10,000' }, { accountSize: 10000 }],
    [{ acctSize: '2500 USD', riskPct: '0.5%' }, { accountSize: 2500, riskPct: 0.5 }],
    [{ fibMinRr: '2,5', boMinRr: '9' }, { fibMinRr: 2.5, boMinRr: 5 }],
  ])('reads %j as the trader meant', (edit, fields) => {
    expect(buildSettings({ ...FORM, ...edit }, '')).toMatchObject(fields);
  });

  it.each([['0', 2], ['x', 2], ['1', 2], ['9', 4], ['3', 3]])('holds level tests %j at %d', (v, n) => {
    expect(buildSettings({ ...FORM, boMinTouches: v }, '')).toMatchObject({ boMinTouches: n });
  });
});

describe('isSettingsRecord', () => {
  const { riskPct: _dropped, ...partial } = DEFAULT_SETTINGS;
  it.each<[string, unknown, boolean]>([
    ['a whole record', DEFAULT_SETTINGS, true],
    ['a record missing a field', partial, false],
    ['a refusal', { ok: false, error: 'store unreadable' }, false],
    ['a list', [DEFAULT_SETTINGS], false],
    ['nothing', null, false],
  ])('%s: %s', (_what, x, ok) => {
    expect(isSettingsRecord(x)).toBe(ok);
  });
});
