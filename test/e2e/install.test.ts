// The shipped program as a Linux desktop gets it: installed into a prefix with its desktop entry,
// icons, manual page and documents, started from there, removed again, and made into a Debian
// package that lintian accepts.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, relative } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { readPng } from './desk';
import { BUILD, ROOT, launch, teardown, waitFor, type App, type Page } from './harness';

const ID = 'app.kestrova.desktop';
const DESCRIPTION = 'Kestrova \u2014 Fibonacci setup scanner (desktop)';
const SIZES = [16, 32, 48, 128];
const INSTALLED = [
  'bin/kestrova',
  `share/applications/${ID}.desktop`,
  'share/doc/kestrova-app/changelog.gz',
  'share/doc/kestrova-app/copyright',
  ...SIZES.map((n) => `share/icons/hicolor/${n}x${n}/apps/${ID}.png`),
  'share/man/man1/kestrova.1.gz',
].sort();
const MANIFEST = join(BUILD, 'install_manifest.txt');

interface Picture {
  width: number;
  height: number;
  rgba: Buffer;
}

function filesUnder(dir: string): string[] {
  return readdirSync(dir, { recursive: true, encoding: 'utf8' })
    .filter((f) => statSync(join(dir, f)).isFile())
    .sort();
}

function decodePng(bytes: Buffer): Picture {
  const { width, height, channels, raw } = readPng(bytes);
  if (channels !== 4) throw new Error('not 8-bit RGBA');
  const row = width * 4;
  const rgba = Buffer.alloc(height * row);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (row + 1)];
    for (let x = 0; x < row; x++) {
      const v = raw[y * (row + 1) + 1 + x]!;
      const a = x >= 4 ? rgba[y * row + x - 4]! : 0;
      const b = y > 0 ? rgba[(y - 1) * row + x]! : 0;
      const c = x >= 4 && y > 0 ? rgba[(y - 1) * row + x - 4]! : 0;
      const p = a + b - c;
      const paeth = Math.abs(p - a) <= Math.abs(p - b) && Math.abs(p - a) <= Math.abs(p - c) ? a : Math.abs(p - b) <= Math.abs(p - c) ? b : c;
      const pred = [0, a, b, (a + b) >> 1, paeth][filter!];
      if (pred === undefined) throw new Error(`row filter ${filter}`);
      rgba[y * row + x] = (v + pred) & 0xff;
    }
  }
  return { width, height, rgba };
}

/** The images of an icon file, each a 32-bit bitmap (with its mask) or a PNG. */
function decodeIco(bytes: Buffer): Array<Picture & { listed: number }> {
  if (bytes.readUInt16LE(0) !== 0 || bytes.readUInt16LE(2) !== 1) throw new Error('not an icon file');
  return Array.from({ length: bytes.readUInt16LE(4) }, (_, i) => {
    const e = 6 + 16 * i;
    const listed = bytes[e] || 256;
    const data = bytes.subarray(bytes.readUInt32LE(e + 12), bytes.readUInt32LE(e + 12) + bytes.readUInt32LE(e + 8));
    if (data.subarray(0, 4).toString('latin1') === '\x89PNG') return { listed, ...decodePng(data) };
    const width = data.readInt32LE(4);
    const height = data.readInt32LE(8) / 2;
    if (data.readUInt32LE(0) !== 40 || data.readUInt16LE(14) !== 32 || data.readUInt32LE(16) !== 0) throw new Error('not a 32-bit bitmap');
    const rgba = Buffer.alloc(width * height * 4);
    const maskRow = Math.ceil(width / 32) * 4;
    const maskAt = 40 + width * height * 4;
    for (let y = 0; y < height; y++)
      for (let x = 0; x < width; x++) {
        const src = 40 + ((height - 1 - y) * width + x) * 4;
        const dst = (y * width + x) * 4;
        rgba[dst] = data[src + 2]!;
        rgba[dst + 1] = data[src + 1]!;
        rgba[dst + 2] = data[src]!;
        rgba[dst + 3] = data[src + 3]!;
        const masked = (data[maskAt + (height - 1 - y) * maskRow + (x >> 3)]! >> (7 - (x & 7))) & 1;
        if (masked !== (rgba[dst + 3] === 0 ? 1 : 0)) throw new Error(`mask disagrees with alpha at ${x},${y}`);
      }
    return { listed, width, height, rgba };
  });
}

function entryKeys(text: string): Record<string, string> {
  const lines = text.split('\n').filter(Boolean);
  expect(lines[0]).toBe('[Desktop Entry]');
  return Object.fromEntries(lines.slice(1).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
}

function validate(entry: string): void {
  const r = spawnSync('desktop-file-validate', [entry], { encoding: 'utf8' });
  expect(r.stdout + r.stderr).toBe('');
  expect(r.status).toBe(0);
}

/**
 * Runs a command apart from the test's own thread: a long synchronous one (packing, lintian)
 * stalls the thread past the test runner's own deadlines on a loaded machine.
 */
function run(cmd: string, args: string[]): Promise<{ code: number | null; out: string }> {
  return new Promise((res, rej) => {
    let out = '';
    const p = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'pipe'] });
    p.stdout.on('data', (d: Buffer) => (out += d.toString()));
    p.stderr.on('data', (d: Buffer) => (out += d.toString()));
    p.on('error', rej);
    p.on('close', (code) => res({ code, out }));
  });
}

async function runOk(cmd: string, args: string[]): Promise<void> {
  const r = await run(cmd, args);
  if (r.code !== 0) throw new Error(`${cmd} ${args.join(' ')} ended with ${r.code}: ${r.out}`);
}

/** The embedded icon of that size, as the build wrote it out beside the program. */
const embeddedIcon = (size: number) => decodePng(readFileSync(join(BUILD, `media-real/icon${size}.png`)));

describe('installed into a prefix', () => {
  let prefix: string;
  let app: App | undefined;
  let page: Page | undefined;

  // The list of a developer's own install, which this one's replaces until the end.
  let ownManifest: Buffer | undefined;

  beforeAll(async () => {
    prefix = mkdtempSync(join(tmpdir(), 'kestrova-prefix-'));
    if (existsSync(MANIFEST)) ownManifest = readFileSync(MANIFEST);
    await runOk('cmake', ['--install', BUILD, '--prefix', prefix]);
  });

  afterAll(async () => {
    await teardown({ page, app });
    rmSync(prefix, { recursive: true, force: true });
    if (ownManifest) writeFileSync(MANIFEST, ownManifest);
  });

  it('holds only the shipped program, its desktop entry, icons, manual page and documents; the program names no build or source folder', () => {
    expect(filesUnder(prefix)).toEqual(INSTALLED);
    const program = readFileSync(join(prefix, 'bin/kestrova'));
    expect(program.includes(ROOT)).toBe(false);
    expect(program.includes(BUILD)).toBe(false);
    expect(execFileSync('readelf', ['-d', join(prefix, 'bin/kestrova')], { encoding: 'utf8' })).not.toMatch(/RPATH|RUNPATH/);
  });

  it('has a desktop entry the desktop accepts, starting the installed program with its icon', () => {
    const entry = join(prefix, `share/applications/${ID}.desktop`);
    validate(entry);
    expect(entryKeys(readFileSync(entry, 'utf8'))).toEqual({
      Type: 'Application',
      Version: '1.4',
      Name: 'Kestrova',
      Comment: DESCRIPTION,
      Exec: join(prefix, 'bin/kestrova'),
      Icon: ID,
      Terminal: 'false',
      Categories: 'Office;Finance;',
      Keywords: 'market;scanner;trading;alert;Fibonacci;',
      StartupWMClass: 'Kestrova',
    });
  });

  it('has the theme icons and the icon files, each decoded at its size and drawn as the embedded icon', () => {
    for (const size of SIZES) {
      const png = decodePng(readFileSync(join(prefix, `share/icons/hicolor/${size}x${size}/apps/${ID}.png`)));
      expect([png.width, png.height]).toEqual([size, size]);
      expect(png.rgba.equals(embeddedIcon(size).rgba), `${size} px`).toBe(true);
    }
    const big = decodePng(readFileSync(join(BUILD, 'icons/128x128.png')));
    expect(big.rgba.equals(embeddedIcon(128).rgba)).toBe(true);
    const ico = decodeIco(readFileSync(join(BUILD, 'icons/icon.ico')));
    expect(ico.map((i) => [i.listed, i.width, i.height])).toEqual(SIZES.map((n) => [n, n, n]));
    for (const image of ico) expect(image.rgba.equals(embeddedIcon(image.width).rgba), `${image.width} px in icon.ico`).toBe(true);
  });

  it('starts from the prefix as the entry says, shows the panel in a window of the entry\'s class, and ends', async () => {
    const exec = entryKeys(readFileSync(join(prefix, `share/applications/${ID}.desktop`), 'utf8')).Exec!;
    // The shipped program calls the real market-data services: every request goes to a closed
    // local port instead, so nothing leaves the machine.
    const closed = 'http://127.0.0.1:9';
    app = await launch({
      program: exec,
      env: { QTWEBENGINE_CHROMIUM_FLAGS: `--proxy-server=${closed}`, https_proxy: closed, http_proxy: closed, no_proxy: '' },
    });
    page = await app.page('/panel.html');
    const panel = await waitFor('the panel', () => page!.evaluate<{ title: string; status: string; buttons: number } | undefined>(`(() => {
      const status = document.getElementById('statusText')?.textContent ?? '';
      return status ? { title: document.title, status, buttons: document.querySelectorAll('#scanNow, #headerSettings').length } : undefined;
    })()`), 60000);
    expect(panel).toMatchObject({ title: 'Kestrova', buttons: 2 });
    expect(panel.status).not.toBe('');

    // The window's class, as the desktop matches it against the entry's StartupWMClass.
    const tree = execFileSync('xwininfo', ['-root', '-tree'], { encoding: 'utf8' });
    const classes = new Set([...tree.matchAll(/\("kestrova" "([^"]*)"\)/g)].map((m) => m[1]));
    expect([...classes]).toEqual(['Kestrova']);

    await page.close();
    page = undefined;
    app.proc.kill('SIGTERM');
    expect(await app.exited).toBe(0);
  });

  it('has a manual page that says what the installed program\'s --help says, in its order', () => {
    const help = execFileSync(join(prefix, 'bin/kestrova'), ['--help'], { encoding: 'utf8' });
    // Unwrapped and unhyphenated, so that the page's text runs as the help's does.
    const shown = execFileSync('man', ['--nh', '--nj', '-l', join(prefix, 'share/man/man1/kestrova.1.gz')], {
      encoding: 'utf8',
      env: { ...process.env, MANWIDTH: '400', MAN_KEEP_FORMATTING: '' },
    });
    const flat = (t: string) => t.replace(/\s+/g, ' ').trim();
    const page = flat(shown);
    expect(page).toMatch(/^KESTROVA\(1\) User Commands KESTROVA\(1\) NAME kestrova - Fibonacci setup scanner \(desktop\) SYNOPSIS kestrova \[--help \| --version\] DESCRIPTION /);
    // Each paragraph, heading, term and term's text of the help, in the help's order.
    const parts = help.replace(/^Usage: .*\n/, '').split(/\n(?=\S|  \S)/).flatMap((block) => {
      const [, term, text] = /^  (\S.*?)(?: {2,}|\n|$)([\s\S]*)/.exec(block) ?? [];
      if (term !== undefined) return [term, text!];
      return /^[A-Z][a-z ]*:$/.test(block.trim()) ? [block.trim().slice(0, -1).toUpperCase()] : [block];
    }).map(flat).filter(Boolean);
    expect(parts.length).toBeGreaterThan(20);
    let at = 0;
    for (const part of parts) {
      const found = page.indexOf(part, at);
      expect(found, `${part} (after ${page.slice(Math.max(0, at - 40), at)})`).toBeGreaterThanOrEqual(0);
      at = found + part.length;
    }
  });

  it('is removed, every file of it, by the command the README gives', () => {
    const listed = readFileSync(MANIFEST, 'utf8').split('\n').filter(Boolean).sort();
    expect(listed).toEqual(INSTALLED.map((f) => join(prefix, f)).sort());
    execFileSync('sh', ['-c', `xargs -d '\\n' rm -f -- < ${JSON.stringify(MANIFEST)}`]);
    expect(filesUnder(prefix)).toEqual([]);
  });
});

describe('Debian package', () => {
  let out: string;
  let deb: string;

  beforeAll(async () => {
    out = mkdtempSync(join(tmpdir(), 'kestrova-deb-'));
    await runOk('cpack', ['--config', join(BUILD, 'CPackConfig.cmake'), '-G', 'DEB', '-B', out]);
    deb = join(out, 'kestrova-app_0.1.0_amd64.deb');
  }, 120000);

  afterAll(() => rmSync(out, { recursive: true, force: true }));

  const field = (name: string) => execFileSync('dpkg-deb', ['-f', deb, name], { encoding: 'utf8' }).trim();

  it('is named after the host\'s package, at version 0.1.0, with its description, maintainer and the libraries the program links', () => {
    expect([field('Package'), field('Version'), field('Maintainer')]).toEqual(['kestrova-app', '0.1.0', 'Kestrova developers <developers@kestrova.app>']);
    const [summary, ...extended] = field('Description').split('\n');
    expect(summary).toBe(DESCRIPTION);
    expect(extended.map((l) => l.trim()).join(' ')).toMatch(/^Kestrova watches the markets .* keeps a ledger of its alerts\.$/);
    // Sharing opens the browser through xdg-open; the buttons' pictographs need the emoji font.
    expect(field('Recommends')).toBe('xdg-utils, fonts-noto-color-emoji');
    const depends = field('Depends').split(', ').map((d) => d.split(' ')[0]);
    // The web engine's helper process comes with its own package; without it no page opens.
    for (const lib of ['libc6', 'libqt6core6', 'libqt6widgets6', 'libqt6webenginecore6', 'libqt6webenginecore6-bin', 'libbrotli1'])
      expect(depends).toContain(lib);
  });

  it('installs the same files under /usr, with an entry that starts /usr/bin/kestrova', () => {
    const listed = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' })
      .split('\n')
      .filter((l) => l.startsWith('-'))
      .map((l) => l.slice(l.indexOf('./usr/') + 6))
      .sort();
    expect(listed).toEqual(INSTALLED);

    const root = join(out, 'root');
    execFileSync('dpkg-deb', ['-x', deb, root]);
    const entry = join(root, `usr/share/applications/${ID}.desktop`);
    validate(entry);
    expect(entryKeys(readFileSync(entry, 'utf8')).Exec).toBe('/usr/bin/kestrova');
    expect(filesUnder(root).map((f) => relative('usr', f))).toEqual(INSTALLED);
  });

  it('passes lintian with no error and no warning', async () => {
    const r = await run('lintian', ['--fail-on', 'error,warning', '--no-tag-display-limit', deb]);
    expect(r.out.split('\n').filter((l) => /^[EW]: /.test(l))).toEqual([]);
    expect(r.code, r.out).toBe(0);
  }, 120000);
});
