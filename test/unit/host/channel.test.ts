import { afterEach, describe, expect, it, vi } from 'vitest';

import { connectHost, getHostHandle, type ChannelTransport, type HostHandle } from '../../../src/host/channel';
import { installNotification } from '../../../src/host/notification';
import { failureKind } from '../../../src/runtime/errors';

// A stand-in for the shell's side of the web channel: answers init with one object whose
// `invoke` method and `reply` signal sit at the given indexes, and lets the test reply.
function fakeShell(opts: { methods?: unknown[]; signals?: unknown[] } = {}) {
  const sent: Array<Record<string, any>> = [];
  const transport: ChannelTransport = {
    onmessage: null,
    send(data) {
      const msg = JSON.parse(data);
      sent.push(msg);
      if (msg.type === 3) {
        queueMicrotask(() =>
          transport.onmessage?.({
            data: JSON.stringify({
              type: 10,
              id: msg.id,
              data: {
                host: {
                  methods: opts.methods ?? [['deleteLater', 4], ['invoke', 7], ['invoke(int,QString,QJsonValue)', 7]],
                  signals: opts.signals ?? [['destroyed', 0], ['reply', 5]],
                  properties: [],
                },
              },
            }),
          }),
        );
      }
    },
  };
  const invokes = () => sent.filter((m) => m.type === 6);
  const reply = (callId: number, ok: boolean, value: unknown) =>
    transport.onmessage?.({ data: JSON.stringify({ type: 1, object: 'host', signal: 5, args: [callId, ok, value] }) });
  return { transport, sent, invokes, reply };
}

const tick = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete (globalThis as any).__KESTROVA_HOST__;
  delete (globalThis as any).qt;
});

describe('host channel client', () => {
  it('queues calls until the channel is up, then invokes and connects the reply signal', async () => {
    const shell = fakeShell();
    const host = connectHost(shell.transport);
    const a = host.invoke('http.fetch', { url: 'https://x' });
    const b = host.invoke('opener.open', { url: 'https://y' });
    expect(shell.invokes()).toHaveLength(0);
    await tick();
    expect(shell.sent.map((m) => m.type)).toEqual([3, 7, 4, 6, 6]);
    expect(shell.sent[1]).toMatchObject({ object: 'host', signal: 5 });
    const [ia, ib] = shell.invokes();
    expect(ia).toMatchObject({ object: 'host', method: 7, args: [1, 'http.fetch', { url: 'https://x' }] });
    expect(ib!.args[0]).toBe(2);
    // Replies may come in any order and match by id.
    shell.reply(2, false, 'address may not be opened');
    shell.reply(1, true, { status: 200, body: 'ok' });
    shell.reply(1, true, 'late duplicate is ignored');
    await expect(a).resolves.toEqual({ status: 200, body: 'ok' });
    await expect(b).rejects.toThrow('address may not be opened');
  });

  it('answers null for an empty reply and a generic error for an empty failure', async () => {
    const shell = fakeShell();
    const host = connectHost(shell.transport);
    await tick();
    const a = host.invoke('clipboard.writeText', { text: 't' });
    const b = host.invoke('clipboard.writeText', { text: 't' });
    shell.reply(1, true, undefined);
    shell.reply(2, false, '');
    await expect(a).resolves.toBeNull();
    await expect(b).rejects.toThrow('host call failed');
  });

  it('gives a failure the kind the host names beside its words', async () => {
    const shell = fakeShell();
    const host = connectHost(shell.transport);
    await tick();
    const calls = [1, 2, 3].map(() => host.invoke('http.fetch', { url: 'https://x' }).catch((e) => [e.message, failureKind(e)]));
    shell.reply(1, false, { message: 'request timed out', kind: 'timed-out' });
    shell.reply(2, false, { message: 'redirect refused: address not allowed' });
    shell.reply(3, false, 'address not allowed');
    expect(await Promise.all(calls)).toEqual([
      ['request timed out', 'timed-out'],
      ['redirect refused: address not allowed', undefined],
      ['address not allowed', undefined],
    ]);
  });

  it('rejects every call when the shell publishes no call interface', async () => {
    const shell = fakeShell({ methods: [['deleteLater', 4]] });
    const host = connectHost(shell.transport);
    const early = expect(host.invoke('notification.permission')).rejects.toThrow('no call interface');
    await tick();
    await early;
    await expect(host.invoke('notification.permission')).rejects.toThrow('no call interface');
  });

  it('uses a handle already set, else connects once over the transport, else answers null', async () => {
    expect(getHostHandle()).toBeNull();
    const shell = fakeShell();
    (globalThis as any).qt = { webChannelTransport: shell.transport };
    const h = getHostHandle();
    expect(h).not.toBeNull();
    expect(getHostHandle()).toBe(h);
    expect(shell.sent.filter((m) => m.type === 3)).toHaveLength(1);
    const stand: HostHandle = { invoke: async () => 'x' };
    (globalThis as any).__KESTROVA_HOST__ = stand;
    expect(getHostHandle()).toBe(stand);
  });
});

describe('Notification through the host', () => {
  const saved = (globalThis as any).Notification;
  afterEach(() => {
    (globalThis as any).Notification = saved;
  });

  function recordingHost(answers: Record<string, unknown>) {
    const calls: Array<[string, unknown]> = [];
    const handle: HostHandle = {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        const a = answers[cmd];
        if (a instanceof Error) throw a;
        return a ?? null;
      }),
    };
    return { handle, calls };
  }

  it('reads the permission after the host answers and shows notifications through it', async () => {
    const { handle, calls } = recordingHost({ 'notification.permission': 'granted' });
    const first = installNotification(handle);
    const N = (globalThis as any).Notification;
    expect(N.permission).toBe('default');
    await expect(first).resolves.toBe('granted');
    expect(N.permission).toBe('granted');

    const shown = new Promise((r) => {
      const n = new N('BTC 15m', { body: 'BUY', silent: true, tag: 'ignored' });
      n.onshow = r;
    });
    await shown;
    expect(calls.at(-1)).toEqual(['notification.notify', { title: 'BTC 15m', body: 'BUY', silent: true }]);
  });

  it.each([
    ['denied', 'denied'],
    ['default', 'default'],
    [new Error('no bus'), 'default'],
    ['nonsense', 'default'],
  ])('a request answered %s leaves the permission %s and shows nothing', async (answer, expected) => {
    const { handle, calls } = recordingHost({ 'notification.permission': 'default', 'notification.request': answer });
    await installNotification(handle);
    const N = (globalThis as any).Notification;
    const cb = vi.fn();
    await expect(N.requestPermission(cb)).resolves.toBe(expected);
    expect(cb).toHaveBeenCalledWith(expected);
    expect(N.permission).toBe(expected);
    const err = new Promise((r) => (new N('x').onerror = r));
    await err;
    expect(calls.map((c) => c[0])).not.toContain('notification.notify');
  });

  it('a failed show fires error', async () => {
    const { handle } = recordingHost({ 'notification.permission': 'granted', 'notification.notify': new Error('bus gone') });
    await installNotification(handle);
    const N = (globalThis as any).Notification;
    await new Promise((r) => (new N('x', { body: 'y' }).onerror = r));
  });
});
