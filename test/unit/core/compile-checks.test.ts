// What the compiler holds at the seams: a stored record's new field needs its entry in the
// record's table, and a new message type needs its handler. Each case edits one source in memory
// and type-checks the service against it.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import ts from 'typescript';
import { describe, expect, it } from 'vitest';

const ROOT = resolve(__dirname, '../../..');
const src = (p: string) => join(ROOT, 'src', p);
const ENTRY = src('background.ts');
const CHECKED = ['core/records.ts', 'core/store.ts', 'core/messages.ts', 'background.ts'].map(src);

const config = ts.getParsedCommandLineOfConfigFile(join(ROOT, 'tsconfig.json'), {}, {
  ...ts.sys, onUnRecoverableConfigFileDiagnostic: (d) => { throw new Error(String(d.messageText)); },
})!;

// Unedited files are parsed once and shared between the cases.
const parsed = new Map<string, ts.SourceFile | undefined>();

/** The errors in the checked files, as "file: message", with `edits` made to the sources first. */
function errorsWith(edits: Record<string, [string, string]>): string[] {
  const host = ts.createCompilerHost(config.options);
  const parse = host.getSourceFile.bind(host);
  host.getSourceFile = (file, lang) => {
    const edit = Object.entries(edits).find(([p]) => src(p) === resolve(file))?.[1];
    if (!edit) {
      if (!parsed.has(file)) parsed.set(file, parse(file, lang));
      return parsed.get(file);
    }
    const text = readFileSync(file, 'utf8');
    if (!text.includes(edit[0])) throw new Error(`${file} no longer holds ${edit[0]}`);
    return ts.createSourceFile(file, text.replace(edit[0], edit[1]), lang);
  };
  const program = ts.createProgram([ENTRY], config.options, host);
  return CHECKED.flatMap((file) => {
    const sf = program.getSourceFile(file);
    return [...program.getSyntacticDiagnostics(sf), ...program.getSemanticDiagnostics(sf)].map((d) =>
      `${file.slice(ROOT.length + 1)}: ${ts.flattenDiagnosticMessageText(d.messageText, ' ')}`);
  });
}

describe('the compiler at the seams', () => {
  it('accepts the sources as they stand', () => {
    expect(errorsWith({})).toEqual([]);
  });

  it.each([
    ['Settings', 'core/records.ts', 'export interface Settings {', 'records'],
    ['ScanConfig', 'core/records.ts', 'export interface ScanConfig {', 'records'],
    ['the ledger row', 'core/records.ts', 'export interface HistoryEntry {', 'store'],
    ['the live setup', 'core/records.ts', 'export interface LiveSetup extends Setup {', 'store'],
    ['the pattern alert', 'core/records.ts', 'export interface PatternAlert {', 'store'],
    ['the setup, which the pending row is', 'engine/types.ts', 'export interface Setup {', 'store'],
  ])('refuses a field added to %s without its table entry', (_record, file, opening, table) => {
    const errors = errorsWith({ [file]: [opening, `${opening}\n  loudness: number;`] });
    expect(errors.length).toBeGreaterThan(0);
    expect(errors.every((e) => e.startsWith(`src/core/${table}.ts: `) && /'loudness' is missing/.test(e))).toBe(true);
  });

  it('refuses a message type added to the map without its handler', () => {
    const errors = errorsWith({
      'core/messages.ts': ['export interface ServiceMessages {', 'export interface ServiceMessages {\n  ping: { request: object; reply: Ack };'],
    });
    // the service's table, and the pages' reading of the reply
    expect(errors).toEqual([
      expect.stringMatching(/^src\/core\/messages\.ts: .*'ping' is missing/),
      expect.stringMatching(/^src\/background\.ts: .*'ping' is missing/),
    ]);
  });

  it('refuses a handler that answers the wrong shape', () => {
    const errors = errorsWith({
      'background.ts': ['return { ok: true, candles: candles.slice(-140) };', 'return { ok: true, bars: candles.slice(-140) };'],
    });
    expect(errors).toEqual([expect.stringMatching(/^src\/background\.ts: /)]);
  });
});
