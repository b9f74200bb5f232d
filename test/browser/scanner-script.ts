// The page side of the scripted scanner worker: a test sets what each message type gets.
//
// In the page: `__scanner.log` holds every message the worker received; `__scanner.plan(type, rules)`
// queues rules for the next messages of that type; `__scanner.replies[type]` is the standing
// answer; `__scanner.release(type, reply?)` answers the oldest held message of that type.
import type { BrowserContext, Frame, Page } from 'playwright-core';
import { newContext, type App, type HostReply } from './harness';

export type Rule =
  | { mode: 'answer'; reply?: unknown }
  | { mode: 'hold' }
  | { mode: 'drop' }
  | { mode: 'refuse'; error?: string };

export interface ScriptOptions {
  /** Standing answers by message type; "getState" should be a whole state reply. */
  replies?: Record<string, unknown>;
  host?: Record<string, HostReply>;
}

export async function scannerContext(app: App, opts: ScriptOptions = {}): Promise<BrowserContext> {
  const ctx = await newContext(app, opts.host ?? {});
  await ctx.addInitScript((replies: Record<string, unknown>) => {
    if (window !== window.top) return;
    const channel = new BroadcastChannel('kestrova-scanner-script');
    const s: any = {
      log: [] as unknown[],
      replies,
      rules: {} as Record<string, unknown[]>,
      held: [] as Array<{ id: number; type: string }>,
      plan(type: string, rules: unknown[]) { (s.rules[type] ??= []).push(...rules); },
      answer(id: number, reply: unknown) { channel.postMessage({ kind: 'answer', id, reply }); },
      release(type: string, reply?: unknown) {
        const i = s.held.findIndex((h: { type: string }) => h.type === type);
        if (i < 0) return false;
        const [h] = s.held.splice(i, 1);
        channel.postMessage({ kind: 'answer', id: h.id, reply: reply === undefined ? s.replies[type] ?? { ok: true } : reply });
        return true;
      },
      count(type: string) { return s.log.filter((m: any) => m?.type === type).length; },
    };
    (window as any).__scanner = s;
    channel.onmessage = (ev: MessageEvent) => {
      const a = ev.data;
      if (a?.kind !== 'ask') return;
      const msg = a.msg;
      const type = String(msg?.type);
      s.log.push(JSON.parse(JSON.stringify(msg ?? null)));
      const rule = s.rules[type]?.shift() ?? { mode: 'answer' };
      if (rule.mode === 'hold') s.held.push({ id: a.id, type });
      else if (rule.mode === 'drop') channel.postMessage({ kind: 'answer', id: a.id, none: true });
      else if (rule.mode === 'refuse') channel.postMessage({ kind: 'answer', id: a.id, reply: { ok: false, error: rule.error ?? 'refused' } });
      else {
        const reply = 'reply' in rule ? rule.reply : type in s.replies ? s.replies[type] : { ok: true };
        channel.postMessage({ kind: 'answer', id: a.id, reply });
      }
    };
  }, opts.replies ?? {});
  return ctx;
}

/** Opens one of the real pages (`panel.html`, `chart.html`, `options.html`) with its real bundle. */
export async function openAppPage(ctx: BrowserContext, app: App, page: string): Promise<Page> {
  const p = await ctx.newPage();
  await p.goto(`${app.origin}/app/${page}`);
  await p.waitForFunction(() => !!(window as any).chrome?.tabs);
  return p;
}

export function messages(page: Page, type?: string): Promise<any[]> {
  return page.evaluate((t) => (window as any).__scanner.log.filter((m: any) => !t || m?.type === t), type);
}

/**
 * A round trip through the scripted worker from `target` (the panel or a frame over it). Answers
 * reach the pages in the order the script gave them, so once this returns every answer given
 * before it has been handled, and "nothing changed" can be checked without sleeping.
 */
export function drain(target: Page | Frame): Promise<unknown> {
  return target.evaluate(() => new Promise((r) => (window as any).chrome.runtime.sendMessage({ type: 'ping' }, r)));
}

/** Starts a refresh the way the scanner does, by writing the session area, and waits until its reply has been rendered. */
export async function pushState(page: Page, state: unknown): Promise<void> {
  const before = await page.evaluate(() => (window as any).__scanner.count('getState'));
  await page.evaluate((s) => {
    (window as any).__scanner.replies.getState = s;
    (window as any).chrome.storage.session.set({ poke: Math.random() });
  }, state);
  await page.waitForFunction((n) => (window as any).__scanner.count('getState') > n, before);
  await drain(page);
}
